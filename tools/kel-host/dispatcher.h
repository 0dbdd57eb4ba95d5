#pragma once
// What the host answers to one request from outside, whatever carried it
// (the HTTP front door or `kel-host call`):
//   GET  /host/v1/api            the plug-in's API description
//   GET  /host/v1/openapi.json   the same as an OpenAPI 3.0 document
//   POST /host/v1/region-locale  {"region": ..., "locale": ...}: stored in "globals",
//                                then "OnRegionLocaleChanged" goes to the subscribers
//   a plug-in route              handed to the function's HandleRequest
//   a host service path          answered by the host's services
//   anything else                404
// Failures answer {"httpStatus": N, "message": "..."}. A plug-in answer with
// status 0 becomes 200 (204 when it carries no value) on success and 400 on
// failure; any other status is passed through.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "tools/kel-host/api_model.h"
#include "tools/kel-host/event_bus.h"
#include "tools/kel-host/host_services.h"

namespace Zarn::KelHost {

struct IncomingRequest {
    std::string method;
    std::string target;  // path with its query, as received
    std::vector<std::pair<std::string, std::string>> headers;
    std::string contentType;
    std::string body;
};

struct OutgoingAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
};

class Dispatcher {
public:
    Dispatcher(const ApiModel& api, std::string shortName, std::uint32_t pluginHandle,
               HostServices& services, DataStore& store, EventBus& bus)
        : api_(api),
          shortName_(std::move(shortName)),
          pluginHandle_(pluginHandle),
          services_(services),
          store_(store),
          bus_(bus) {}

    OutgoingAnswer Handle(const IncomingRequest& request);

    void SetServerUrl(std::string url) { serverUrl_ = std::move(url); }

private:
    OutgoingAnswer CallPlugin(const FunctionModel& function, const IncomingRequest& request);
    OutgoingAnswer ChangeRegionLocale(const IncomingRequest& request);
    OutgoingAnswer ServeHostService(const IncomingRequest& request);

    const ApiModel& api_;
    std::string shortName_;
    std::uint32_t pluginHandle_;
    HostServices& services_;
    DataStore& store_;
    EventBus& bus_;
    std::string serverUrl_;
    std::mutex regionMutex_;  // one region change at a time, in the order they were stored
};

OutgoingAnswer ErrorAnswer(int status, const std::string& message);

}  // namespace Zarn::KelHost
