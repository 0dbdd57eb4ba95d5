#pragma once
// The host's own routes, each declared once: what the dispatcher answers (and
// so the Allow header), the lines of `kel-host --help` and the host's part of
// the OpenAPI document all come from this table.
#include <string>
#include <vector>

#include "tools/kel-host/http/http_exchange.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {

class Dispatcher;

// One documented answer. `schema` is the JSON text of its schema ("" when the
// answer has no body).
struct HostRouteAnswer {
    int status;
    const char* description;
    const char* contentType;
    const char* schema;
};

struct HostRoute {
    const char* method;  // "GET" also answers HEAD
    // What the dispatcher matches: the path itself, or every path below it
    // when `parameter` names the segment that follows.
    const char* path;
    const char* parameter;  // "" for an exact path
    const char* parameterDescription;
    const char* operationId;
    const char* summary;        // one line, for --help
    const char* description;    // for the OpenAPI document
    const char* requestSchema;  // JSON text; "" when the route takes no body
    const char* requestDescription;
    std::vector<HostRouteAnswer> answers;
    // The dispatcher's handler, or, for a service the plug-ins reach through
    // SendRequest too, the service's operation (given what follows `path`).
    OutgoingAnswer (Dispatcher::*handler)(const IncomingRequest& request);
    ServiceAnswer (HostServices::*service)(const std::string& rest,
                                           const rapidjson::Value* body) = nullptr;

    bool Prefix() const { return *parameter != '\0'; }
    // True when `path` (without query) is this route's, whatever the method.
    bool Matches(const std::string& path) const;
    // "/page/{file}" for a prefix, else the path.
    std::string DocumentedPath() const;
};

const std::vector<HostRoute>& HostRoutes();

// The service route a plug-in's request names: for `path`, the route of
// `method`; null when no service has the path. `otherMethod` is set when one
// has it for another method only.
const HostRoute* FindServiceRoute(const std::string& method, const std::string& path,
                                  bool& otherMethod);

// The routes as --help lists them, one a line.
std::string HostRoutesHelp();

}  // namespace Zarn::KelHost
