/*
 * Keeps the table of routes the host answers itself, with the lookups and the help text drawn from
 * it. An entry holds its method and path, the words that document it, and either a Dispatcher
 * handler or a HostServices operation, the other pointer being null. HostRoutes builds the table
 * once and hands out a reference; FindServiceRoute and HostRoutesHelp walk it from the top.
 * Whether a path is exact or a prefix depends on the entry's parameter alone, and matching and the
 * documented path both follow that test.
 */
#include "tools/kel-host/http/host_routes.h"

#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/page_files.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {
namespace {

constexpr const char* kRegionLocale = R"({"$ref": "#/components/schemas/RegionLocale"})";
constexpr const char* kRegionLocales = R"({"type": "object",
    "properties": {"current": {"$ref": "#/components/schemas/RegionLocale"},
                   "regionLocales": {"type": "array",
                                     "items": {"$ref": "#/components/schemas/RegionLocale"}}},
    "required": ["current", "regionLocales"]})";
constexpr const char* kPlugins = R"({"type": "object",
    "properties": {"plugins": {"type": "array", "items": {"type": "object",
        "properties": {"name": {"type": "string"}, "apiVersion": {"type": "string"},
                       "library": {"type": "string"}, "memory": {"type": "object"},
                       "routes": {"type": "array", "items": {"type": "object"}},
                       "events": {"type": "array", "items": {"type": "object"}}}}}},
    "required": ["plugins"]})";
constexpr const char* kObject = R"({"type": "object"})";
constexpr const char* kText = R"({"type": "string"})";
// An empty schema puts no limit on the value. It differs from an empty text, which in this table
// means that there is no body at all.
constexpr const char* kAnyJson = "{}";
constexpr const char* kJson = "application/json";

}  // namespace

// Puts the parameter's name in braces straight after a prefix path, which must therefore bring its
// own closing slash. An exact path comes back as it is.
std::string HostRoute::DocumentedPath() const {
    return Prefix() ? std::string(path) + "{" + parameter + "}" : std::string(path);
}

// Entry order matters: the help lists routes in this order, and FindServiceRoute returns the first
// entry that fits. An entry with a handler may end there, because `service` defaults to null; a
// service entry has to write nullptr in the handler's place first.
const std::vector<HostRoute>& HostRoutes() {
    // Built by the first call, while concurrent callers wait for that one construction, and not
    // changed afterwards. Pointers to its entries, such as FindServiceRoute returns, therefore
    // stay valid until the statics are destroyed at exit.
    static const std::vector<HostRoute> routes = {
        {"GET",
         "/host/v1/api",
         "",
         "",
         "GetHostApi",
         "the plug-ins' API description",
         "The API description of the plug-ins this host runs: their functions, types and events "
         "in the host's own format.",
         "",
         "",
         {{200, "The description.", kJson, kObject}},
         &Dispatcher::ServeApi},
        {"GET",
         "/host/v1/plugins",
         "",
         "",
         "GetHostPlugins",
         "each plug-in, its routes and events",
         "The plug-ins this host runs, in the order they were started: each one's name, plug-in "
         "API version, library, memory figures, routes (method, path, arguments and the statuses "
         "of a success) and events.",
         "",
         "",
         {{200, "The plug-ins.", kJson, kPlugins}},
         &Dispatcher::ServePlugins},
        {"GET",
         "/host/v1/openapi.json",
         "",
         "",
         "GetHostOpenApi",
         "this as OpenAPI 3.0",
         "This OpenAPI document of everything the host serves.",
         "",
         "",
         {{200, "This document.", kJson, kObject}},
         &Dispatcher::ServeOpenApi},
        {"GET",
         kEventsPath,
         "",
         "",
         "GetHostEvents",
         "Server-Sent Events: every event on the bus",
         "Every event on the host's bus as it is sent. Beyond the host's cap on open streams the "
         "answer is 503.",
         "",
         "",
         {{200,
           "Server-Sent Events until the host stops: a comment when the stream is registered, "
           "then 'event: NAME' and 'data: PAYLOAD AS JSON' for every event, and a comment every "
           "second.",
           "text/event-stream", kText}},
         &Dispatcher::ServeEvents},
        {"GET",
         kRegionLocalePath,
         "",
         "",
         "GetHostRegionLocale",
         "the region and locale in use",
         "The region and locale the agreement texts are chosen for, as stored in the setting "
         "\"globals\".",
         "",
         "",
         {{200, "The region and locale (empty texts when never chosen).", kJson, kRegionLocale}},
         &Dispatcher::ReportRegionLocale},
        {"POST",
         kRegionLocalePath,
         "",
         "",
         "PostHostRegionLocale",
         "{\"region\": \"...\", \"locale\": \"...\"}",
         "Stores the region and locale in the setting \"globals\" (keeping its other members), "
         "then sends OnRegionLocaleChanged.",
         kRegionLocale,
         "The region and locale to use.",
         {{200, "What was stored.", kJson, kRegionLocale}},
         &Dispatcher::ChangeRegionLocale},
        {"GET",
         kRegionLocalesPath,
         "",
         "",
         "GetHostRegionLocales",
         "the choices the assets have folders for",
         "The region and locale in use and the ones to choose from: the folders "
         "ASSETS/REGION/LOCALE and ASSETS/LOCALE that hold a file.",
         "",
         "",
         {{200,
           "The current choice, and every choice the assets directory has a folder for, sorted "
           "(region \"\" for ASSETS/LOCALE, both \"\" for ASSETS itself).",
           kJson, kRegionLocales}},
         &Dispatcher::ListRegionLocales},
        {"GET",
         "/",
         "",
         "",
         "GetAgreementsPage",
         "the page (agreements and plug-ins)",
         "The page for a browser. Opened with ?token=TOKEN (the address the host prints), it "
         "sets the token cookie for the page's own requests and answers 303 with the same "
         "address without the token.",
         "",
         "",
         {{200, "The page.", "text/html", kText}, {303, "The cookie is set.", "", ""}},
         &Dispatcher::ServePage},
        {"GET",
         kPagePrefix.data(),
         "file",
         "The file's name.",
         "GetAgreementsPageFile",
         "the page's script, style and icon",
         "A file of the page (its script, style and icon).",
         "",
         "",
         {{200, "The file.", "*/*", kText}},
         &Dispatcher::ServePage},
        {"GET",
         kDataStorePrefix,
         "key",
         "The setting's name.",
         "GetInstallSetting",
         "a stored install setting",
         "The stored value of one install setting.",
         "",
         "",
         {{200, "The value, any JSON.", kJson, kAnyJson},
          {204, "The setting was never written.", "", ""}},
         nullptr,
         &HostServices::ReadSetting},
        {"POST",
         kDataStorePrefix,
         "key",
         "The setting's name.",
         "PostInstallSetting",
         "stores a JSON value",
         "Stores a value under one install setting, durably, before it "
         "answers.",
         kAnyJson,
         "The value, any JSON.",
         {{204, "Stored.", "", ""}},
         nullptr,
         &HostServices::WriteSetting},
        {"GET",
         kAssetsPrefix,
         "file",
         "A plain file name.",
         "GetAsset",
         "an agreement text for the region",
         "An agreement text, looked up for the current region and locale as "
         "ASSETS/REGION/LOCALE/FILE, ASSETS/LOCALE/FILE, then ASSETS/FILE. A file larger than "
         "--max-asset-bytes is answered 413.",
         "",
         "",
         {{200, "The file.", "text/plain", kText}},
         nullptr,
         &HostServices::OpenAsset},
        {"POST",
         kQuitPath,
         "",
         "",
         "PostQuit",
         "stops the host",
         "Stops the host: the plug-ins are stopped, the host exits with 0.",
         "",
         "",
         {{204, "The host stops once the answer is out.", "", ""}},
         nullptr,
         &HostServices::Quit},
    };
    return routes;
}

// A prefix route takes any path that begins with its own, the bare prefix included, so what
// follows may be empty or hold several segments. An exact route wants the whole text equal: "/"
// does not catch "/host", and "/host/v1/plugins/" is not "/host/v1/plugins".
bool HostRoute::Matches(const std::string& requestPath) const {
    return Prefix() ? requestPath.rfind(path, 0) == 0 : requestPath == path;
}

// Returns the first service entry that has the path and exactly this method, so a HEAD is not
// taken for a GET here. Read `otherMethod` only beside a null result: a POST to a setting passes
// the GET entry first and leaves the flag true although a route is returned.
const HostRoute* FindServiceRoute(const std::string& method, const std::string& path,
                                  bool& otherMethod) {
    otherMethod = false;
    for (const HostRoute& route : HostRoutes()) {
        // Paths served by a Dispatcher handler count as unknown here, so they do not set
        // `otherMethod` either.
        if (route.service == nullptr || !route.Matches(path)) {
            continue;
        }
        if (method == route.method) {
            return &route;
        }
        // The search goes on, because a path may have one entry per method, as the settings do
        // with GET and POST.
        otherMethod = true;
    }
    return nullptr;
}

std::string HostRoutesHelp() {
    std::string text;
    for (const HostRoute& route : HostRoutes()) {
        std::string line = "  " + std::string(route.method);
        // Pads two spaces and the method to seven characters, so that paths line up after GET and
        // POST alike. A method of five letters would leave no gap, and a longer one would be cut.
        line.resize(7, ' ');
        line += route.DocumentedPath();
        // The summary in its column, or under the path when the path reaches it.
        constexpr std::size_t kColumn = 38;
        line += line.size() < kColumn ? std::string(kColumn - line.size(), ' ')
                                      : "\n" + std::string(kColumn, ' ');
        text += line + route.summary + "\n";
    }
    return text;
}

}  // namespace Zarn::KelHost
