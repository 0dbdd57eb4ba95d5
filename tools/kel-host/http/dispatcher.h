#pragma once
// What the host answers to one request from outside, whatever carried it
// (the HTTP front door, `kel-host call`, the fuzz target). Every request
// first passes the gate (when one is set), then the host's own routes
// (host_routes.h: the description, the plug-ins, the event stream, region and
// locale, the page, the data store, the assets, quit), then the plug-ins'
// routes: a request goes to the HandleRequest of the function of whichever
// plug-in declares it.
// A path that is known for other methods answers 405 with Allow; anything else 404.
// HEAD is answered where GET is, without the body. Failures answer
// {"httpStatus": N, "message": "..."}. A plug-in answer with status 0 becomes
// 200 (204 when it carries no value) on success and 400 on failure; any other
// status is passed through. A streamed answer is read to its end within a
// deadline (504 when it passes) and with a bound on the empty pieces in a row
// that a stream may give while it says more is to come (502 beyond it).
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/abi/host_response.h"
#include "tools/kel-host/http/error_answer.h"
#include "tools/kel-host/http/host_routes.h"
#include "tools/kel-host/http/http_exchange.h"
#include "tools/kel-host/http/request_gate.h"
#include "tools/kel-host/plugins/api_model.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/plugins/plugin_set.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {

inline constexpr const char* kEventsPath = "/host/v1/events";
inline constexpr const char* kRegionLocalePath = "/host/v1/region-locale";
inline constexpr const char* kRegionLocalesPath = "/host/v1/region-locales";

class Dispatcher {
public:
    using Handler = std::function<OutgoingAnswer(const IncomingRequest& request)>;
    enum class PathMatch { Exact, Prefix };

    struct StreamLimits {
        int deadlineMs = 30000;
        int maxEmptyPieces = 10000;  // in a row; the reader waits a little between them
    };

    Dispatcher(const PluginSet& plugins, HostServices& services, DataStore& store, EventBus& bus);

    // A host route beside those of the table, tried before the plug-ins' routes.
    // A method of "GET" also answers HEAD.
    void AddRoute(std::string method, std::string path, PathMatch match, Handler handler);

    // From now on every request passes `gate` first.
    void SetGate(RequestGate gate) { gate_.emplace(std::move(gate)); }
    void SetServerUrl(std::string url) { serverUrl_ = std::move(url); }
    void SetStreamLimits(StreamLimits limits) { streamLimits_ = limits; }

    OutgoingAnswer Handle(const IncomingRequest& request);

    // The host's own routes (host_routes.h).
    OutgoingAnswer ServeApi(const IncomingRequest& request);
    OutgoingAnswer ServePlugins(const IncomingRequest& request);
    OutgoingAnswer ServeOpenApi(const IncomingRequest& request);
    OutgoingAnswer ServeEvents(const IncomingRequest& request);
    OutgoingAnswer ReportRegionLocale(const IncomingRequest& request);
    OutgoingAnswer ChangeRegionLocale(const IncomingRequest& request);
    OutgoingAnswer ListRegionLocales(const IncomingRequest& request);
    OutgoingAnswer ServePage(const IncomingRequest& request);

private:
    struct Route {
        std::string method;
        std::string path;
        PathMatch match;
        Handler handler;
        bool Matches(const std::string& requestPath) const;
    };

    OutgoingAnswer Dispatch(const IncomingRequest& request);
    // A service route of the table: its operation, answered over HTTP.
    OutgoingAnswer ServeHostService(const HostRoute& route, const IncomingRequest& request);
    OutgoingAnswer CallPlugin(const FunctionModel& function, const IncomingRequest& request);
    // The whole stream of a plug-in's answer into `body`; a refusal when it breaks,
    // passes the deadline or keeps giving nothing.
    std::optional<OutgoingAnswer> ReadPluginStream(const Runtime::HostResponse& response,
                                                   const IncomingRequest& request,
                                                   std::string& body) const;
    // The methods that would be answered at `path`; empty when none or any.
    std::vector<std::string> AllowedMethods(const std::string& path) const;

    const PluginSet& plugins_;
    const ApiModel& api_;
    std::string shortName_;
    StreamLimits streamLimits_;
    HostServices& services_;
    DataStore& store_;
    EventBus& bus_;
    std::string serverUrl_;
    std::optional<RequestGate> gate_;
    std::vector<Route> routes_;
    std::mutex regionMutex_;  // one region change at a time, in the order they were stored
};

// The JSON body of a request to one of the host's own routes: absent (nullptr
// in `value`), or parsed with the host's bounds. A refusal when it is not JSON.
std::optional<OutgoingAnswer> ReadJsonBody(const IncomingRequest& request, rapidjson::Document& doc,
                                           const rapidjson::Value*& value);

}  // namespace Zarn::KelHost
