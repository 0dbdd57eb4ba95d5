#include "tools/kel-host/app.h"

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kel_version.h"
#include "tools/kel-host/http/access_token.h"
#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/http/front_door.h"
#include "tools/kel-host/http/openapi_document.h"
#include "tools/kel-host/http/request_gate.h"
#include "tools/kel-host/plugins/api_description_json.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/plugins/plugin_loader.h"
#include "tools/kel-host/plugins/plugin_set.h"
#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"
#include "tools/kel-host/services/host_log.h"
#include "tools/kel-host/services/host_services.h"
#include "tools/kel-host/system/install_layout.h"
#include "tools/kel-host/system/private_directory.h"
#include "tools/kel-host/system/program_location.h"
#include "tools/kel-host/system/regular_file.h"
#include "tools/kel-host/system/state_lock.h"
#include "tools/kel-host/system/stop_signals.h"

#ifndef KEL_DEFAULT_PLUGIN_PATH
#define KEL_DEFAULT_PLUGIN_PATH ""
#endif
#ifndef KEL_DEFAULT_ASSETS_DIR
#define KEL_DEFAULT_ASSETS_DIR ""
#endif

namespace Zarn::KelHost {
namespace {

constexpr const char* kPluginFileName = KEL_PLUGIN_FILE_NAME;

// Returns 1 so that a caller can end with `return Fail(error)`. The message goes to stderr, which
// keeps stdout for a command's own output.
int Fail(const std::string& message) {
    std::fprintf(stderr, "kel-host: %s\n", message.c_str());
    return 1;
}

// The error_code overload makes a path that cannot be examined count as "no" instead of throwing.
bool IsFile(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_regular_file(path, ignored);
}

bool IsDirectory(const std::string& path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// The plug-in loaded when no --plugin is given.
std::string ResolvePluginPath() {
    const std::vector<std::string> paths = PluginSearchPaths(ProgramDirectory(), kPluginFileName);
    for (const std::string& path : paths) {
        if (IsFile(path)) {
            return path;
        }
    }
    return std::strlen(KEL_DEFAULT_PLUGIN_PATH) == 0 ? paths.front() : KEL_DEFAULT_PLUGIN_PATH;
}

std::string ResolveAssetsDir(const Options& options) {
    if (!options.assetsDir.empty()) {
        return options.assetsDir;
    }
    const std::vector<std::string> paths = AssetsSearchPaths(ProgramDirectory());
    for (const std::string& path : paths) {
        if (IsDirectory(path)) {
            return path;
        }
    }
    return std::strlen(KEL_DEFAULT_ASSETS_DIR) == 0 ? paths.front() : KEL_DEFAULT_ASSETS_DIR;
}

// Everything a started plug-in needs from the host, in the order it is built.
struct HostParts {
    HostLog log;
    DataStore store;
    std::unique_ptr<AssetService> assets;
    EventBus bus;
    std::unique_ptr<HostServices> services;
    PluginSet plugins;
    StateLock lock;

    // Guards shutdownRequested and shutdownReason, which other threads may set while the serving
    // thread waits on `changed`.
    std::mutex mutex;
    std::condition_variable changed;
    bool shutdownRequested = false;
    std::string shutdownReason;
    std::string stateDir;
    std::string token;  // empty when the token is off

    void RequestShutdown(const std::string& reason) {
        {
            std::lock_guard guard(mutex);
            // The first reason wins, and later requests change nothing. Once the flag is set the
            // reason therefore stays fixed.
            if (shutdownRequested) {
                return;
            }
            shutdownRequested = true;
            shutdownReason = reason;
        }
        changed.notify_all();
    }
};

// Log file, state, assets, services and the plug-in, loaded and (unless only
// described) started.
bool Prepare(const Options& options, HostParts& parts, bool start, std::string& error) {
    if (!options.logFile.empty() && !parts.log.OpenFile(options.logFile, error)) {
        return false;
    }
    std::vector<PluginChoice> choices = options.plugins;
    if (choices.empty()) {
        choices.push_back(PluginChoice{ResolvePluginPath(), ""});
    }
    if (!start) {
        return parts.plugins.Load(choices, options.hostVersion, error);
    }
    const std::string stateDir = options.stateDir.empty() ? DefaultStateDir() : options.stateDir;
    parts.stateDir = stateDir;
    if (!MakePrivateDirectory(stateDir, parts.log, error) || !parts.lock.Take(stateDir, error) ||
        !parts.store.Open(stateDir, error)) {
        return false;
    }
    const std::string assetsDir = ResolveAssetsDir(options);
    if (!IsDirectory(assetsDir)) {
        error = "the assets directory " + assetsDir + " does not exist (see --assets)";
        return false;
    }
    parts.assets = std::make_unique<AssetService>(assetsDir, options.maxAssetBytes);
    parts.services = std::make_unique<HostServices>(
        parts.store, *parts.assets, [&parts] { parts.RequestShutdown("quit requested"); });
    if (!parts.plugins.Load(choices, options.hostVersion, error)) {
        return false;
    }
    for (std::size_t i = 0; i < parts.plugins.Size(); ++i) {
        const LoadedPlugin& plugin = parts.plugins.At(i).library;
        parts.log.Write(0, "kel-host: loaded " + plugin.ShortName() + " (plug-in API " +
                               VersionText(plugin.Version()) + ") from " + plugin.Path());
    }
    parts.log.Write(0,
                    "kel-host: settings in " + parts.store.FilePath() + ", assets in " + assetsDir);
    return parts.plugins.Start(*parts.services, parts.bus, parts.log, error);
}

// An IPv6 address is written in brackets in a URL.
std::string UrlHost(const std::string& host) {
    return host.find(':') != std::string::npos && host.front() != '[' ? "[" + host + "]" : host;
}

int Describe(const Options& options) {
    HostParts parts;
    std::string error;
    if (!Prepare(options, parts, false, error)) {
        return Fail(error);
    }
    // The address a host started with the same options would serve.
    const std::string url =
        "http://" + UrlHost(options.listenHost) + ":" + std::to_string(options.listenPort);
    const std::string text = options.openApi
                                 ? OpenApiDocument(parts.plugins.Api(), parts.plugins.Names(), url)
                                 : DescribeApi(parts.plugins.Api(), parts.plugins.Names());
    std::printf("%s\n", text.c_str());
    parts.plugins.StopAll();
    return 0;
}

int Call(const Options& options) {
    HostParts parts;
    std::string error;
    if (!Prepare(options, parts, true, error)) {
        return Fail(error);
    }
    int status = 0;
    {
        Dispatcher dispatcher(parts.plugins, *parts.services, parts.store, parts.bus);
        IncomingRequest request;
        request.method = options.callMethod;
        request.target = options.callPath;
        request.body = options.callBody;
        if (!request.body.empty()) {
            request.contentType = "application/json";
        }
        const OutgoingAnswer answer = dispatcher.Handle(request);
        status = answer.status;
        std::printf("HTTP %d\n%s\n", answer.status, answer.body.c_str());
        std::fflush(stdout);
    }
    parts.plugins.StopAll();
    return status < 400 ? 0 : 1;
}

bool ShutdownRequested(HostParts& parts) {
    std::lock_guard guard(parts.mutex);
    return parts.shutdownRequested;
}

// The token for this run: fresh, in the state directory, or none with a warning.
bool PrepareToken(const Options& options, HostParts& parts, std::string& error) {
    const std::string path = parts.stateDir + "/" + kTokenFileName;
    // The token stays empty here, and ServeUntilStopped takes an empty token to mean that there is
    // none to announce.
    if (options.noToken) {
        std::error_code ignored;
        std::filesystem::remove(path, ignored);  // an old token would mislead `kel-host token`
        parts.log.Write(1,
                        "kel-host: WARNING: --no-token: every program of every user of this "
                        "machine can drive this host; use it for a throwaway demo only");
        return true;
    }
    // Needs parts.stateDir, so Prepare must have run with `start` set. The file is written only if
    // a token could be made.
    return MakeToken(parts.token, error) && WriteTokenFile(parts.stateDir, parts.token, error);
}

int ServeUntilStopped(const Options& options, HostParts& parts, StopSignals& signals) {
    std::string error;
    if (!Prepare(options, parts, true, error) ||
        (!ShutdownRequested(parts) && !PrepareToken(options, parts, error))) {
        parts.plugins.StopAll();
        return Fail(error);
    }
    if (ShutdownRequested(parts)) {
        parts.log.Write(0, "kel-host: stopping (" + parts.shutdownReason + " during start-up)");
        parts.plugins.StopAll();
        parts.log.Write(0, "kel-host: stopped");
        return 0;
    }
    Dispatcher dispatcher(parts.plugins, *parts.services, parts.store, parts.bus);
    FrontDoorLimits limits;
    limits.workers = options.threads;
    limits.headerTimeoutMs = options.headerTimeoutMs;
    limits.bodyTimeoutMs = options.bodyTimeoutMs;
    auto door = std::make_unique<FrontDoor>(dispatcher, parts.bus, parts.log, limits);
    if (!door->Bind(options.listenHost, options.listenPort, error)) {
        parts.plugins.StopAll();
        return Fail(error);
    }
    const std::string url =
        "http://" + UrlHost(options.listenHost) + ":" + std::to_string(door->Port());
    dispatcher.SetServerUrl(url);
    dispatcher.SetGate(RequestGate(GateSettings{options.listenHost, door->Port(), parts.token}));
    if (!parts.token.empty()) {
        std::printf("kel-host: open %s/?token=%s\n", url.c_str(), parts.token.c_str());
        parts.log.Write(0, "kel-host: the token is in " + parts.stateDir + "/" + kTokenFileName +
                               "; send it as 'Authorization: Bearer TOKEN'");
    }
    std::printf("kel-host: listening on %s\n", url.c_str());
    std::fflush(stdout);
    parts.log.Write(0, "kel-host: listening on " + url);
    signals.StartupDone();

    std::thread server([&door] { door->Run(); });
    // Should anything below throw (memory running out), the front door still
    // stops and its thread is joined before the failure goes on to main.
    struct JoinOnExit {
        FrontDoor& door;
        std::thread& thread;
        ~JoinOnExit() {
            if (thread.joinable()) {
                door.Stop();
                thread.join();
            }
        }
    } joinOnExit{*door, server};
    std::string reason;
    {
        std::unique_lock guard(parts.mutex);
        parts.changed.wait(guard, [&parts] { return parts.shutdownRequested; });
        reason = parts.shutdownReason;
    }
    parts.log.Write(0, "kel-host: stopping (" + reason + ")");
    // Requests in flight finish first: the plug-in is stopped only when no worker is inside it.
    door->Stop();
    server.join();
    door.reset();
    parts.plugins.StopAll();
    parts.log.Write(0, "kel-host: stopped");
    return 0;
}

int Serve(const Options& options) {
    HostParts parts;
    // Created before Prepare so that a signal during loading is noted, and declared after `parts`
    // so that it is destroyed first, as its callback refers to `parts`.
    StopSignals signals([&parts](const char* name) { parts.RequestShutdown(name); }, parts.log);
    const int status = ServeUntilStopped(options, parts, signals);
    // Covers the early returns, which skip the call made once the host listens. After a normal run
    // this is the second call.
    signals.StartupDone();
    return status;
}

// Uses the same default directory as Prepare, so both look at the same file, and takes no state
// lock, so it does not compete with a running host for it.
int PrintToken(const Options& options) {
    const std::string stateDir = options.stateDir.empty() ? DefaultStateDir() : options.stateDir;
    std::string token;
    std::string error;
    if (!ReadTokenFile(stateDir, token, error)) {
        return Fail(error);
    }
    std::printf("%s\n", token.c_str());
    return 0;
}

}  // namespace

int RunCommand(const Options& options) {
    switch (options.command) {
        case Command::Help:
            std::fputs(UsageText().c_str(), stdout);
            return 0;
        case Command::Describe:
            return Describe(options);
        case Command::Call:
            return Call(options);
        case Command::Token:
            return PrintToken(options);
        case Command::Version:
            std::printf("kel-host %s (plug-in API %u.%u.%u offered)\n", KEL_VERSION_TEXT,
                        options.hostVersion.major, options.hostVersion.minor,
                        options.hostVersion.patch);
            return 0;
        case Command::Run:
        default:
            return Serve(options);
    }
}

}  // namespace Zarn::KelHost
