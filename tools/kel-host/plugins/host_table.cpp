#include "tools/kel-host/plugins/host_table.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <thread>

#include "tools/kel-host/http/bounded_json.h"
#include "tools/kel-host/http/host_routes.h"
#include "tools/kel-host/http/route_match.h"
#include "tools/kel-host/plugins/api_model.h"
#include "tools/kel-host/plugins/call_chain.h"
#include "tools/kel-host/plugins/guarded_operation.h"
#include "tools/kel-host/plugins/host_value_json.h"

namespace Zarn::KelHost {

using Runtime::HostFunctions;
using Runtime::HostRequest;
using Runtime::HostResponse;

std::string RequestMethodName(const HostRequest& request) {
    const auto method = static_cast<HttpMethod>(request.method);
    if (method == HttpMethod::Custom) {
        return request.customMethod == nullptr ? std::string() : std::string(request.customMethod);
    }
    return MethodName(method);
}

HostTable::HostTable(HostServices& services, EventBus& bus, HostLog& log, std::uint32_t handle,
                     std::string name, const ApiModel* peers)
    : services_(services),
      bus_(bus),
      log_(log),
      handle_(handle),
      name_(std::move(name)),
      peers_(peers) {
    table_.functions =
        HostFunctions{Guarded<&SendRequest>,    Guarded<&Unused1>,          Guarded<&SendEvent>,
                      Guarded<&SubscribeEvent>, Guarded<&UnsubscribeEvent>, Guarded<&Unused5>,
                      Guarded<&Yield>,          Guarded<&BeginWait>,        Guarded<&EndWait>,
                      Guarded<&WriteLog>};
    table_.owner = this;
    connection_.functions = &table_.functions;
    connection_.handle = handle_;
}

HostTable& HostTable::Owner(HostFunctions* self) {
    return *reinterpret_cast<Table*>(self)->owner;
}

void HostTable::ReleaseResponse(HostResponse* response) {
    if (response == nullptr) {
        return;
    }
    FreeHostValue(response->result);
    std::free(response->errorText);
    // The body stream is not ours any more: the reader releases it through its own operation.
    std::memset(response, 0, sizeof *response);
}

void HostTable::FillResponse(HostResponse* response, ServiceAnswer&& answer) {
    std::memset(response, 0, sizeof *response);
    response->status = static_cast<std::uint32_t>(answer.status);
    if (answer.failed) {
        response->errorText = strdup(answer.error.c_str());
        response->failed = 1;
    } else {
        if (answer.json) {
            rapidjson::Document doc;
            if (ParseBoundedJson(*answer.json, doc).Ok()) {
                response->result = HostValueFromJson(doc);
            }
        }
        if (answer.stream != nullptr) {
            response->streamRead = &AssetStream::ReadOperation;
            response->streamRelease = &AssetStream::ReleaseOperation;
            response->streamSize = answer.stream->Size();
            response->stream = answer.stream.release();
        }
    }
    response->release = &ReleaseResponse;
}

std::int32_t HostTable::SendRequest(HostFunctions* self, HostResponse* response,
                                    const HostRequest* request) {
    if (response == nullptr) {
        return 0;
    }
    try {
        return Route(self, response, request);
    } catch (const std::bad_alloc&) {
        // The plug-in reads the response whatever this returns, so it says what happened.
        std::memset(response, 0, sizeof *response);
        response->status = 500;
        response->failed = 1;
        response->errorText = strdup("kel-host: out of memory");
        response->release = &ReleaseResponse;
        return 0;
    }
}

std::int32_t HostTable::Route(HostFunctions* self, HostResponse* response,
                              const HostRequest* request) {
    if (request == nullptr || request->path == nullptr) {
        FillResponse(response, FailedAnswer(400, "kel-host: a request without a path"));
        return 0;
    }
    HostTable& host = Owner(self);
    std::string path(request->path);
    path.resize(std::min(path.size(), path.find('?')));
    const std::string method = RequestMethodName(*request);
    // The host's services keep their paths whatever a plug-in declares.
    bool otherMethod = false;
    const HostRoute* service = FindServiceRoute(method, path, otherMethod);
    if (service == nullptr) {
        if (otherMethod) {
            FillResponse(response,
                         FailedAnswer(405, "kel-host: " + path + " is not answered for " +
                                               (method.empty() ? "this method" : method)));
            return 0;
        }
        const FunctionModel* target =
            host.peers_ == nullptr ? nullptr : FindRoute(*host.peers_, method, path);
        if (target == nullptr) {
            FillResponse(response,
                         FailedAnswer(404, "kel-host: nothing answers " + method + " " + path));
            return 0;
        }
        host.CallPeer(*target, response, *request);
        return 0;
    }
    // The value to store comes as the single positional argument.
    const Runtime::HostNamedArgument* positional = nullptr;
    if (request->namedArguments != nullptr) {
        for (std::uint32_t i = 0; i < request->namedArgumentCount; ++i) {
            if (request->namedArguments[i].name == nullptr) {
                positional = &request->namedArguments[i];
                break;
            }
        }
    }
    rapidjson::Document body;
    const rapidjson::Value* bodyValue = nullptr;
    if (positional != nullptr) {
        HostValueToDom(positional->value, body, body.GetAllocator());
        bodyValue = &body;
    } else if (request->body != nullptr && request->bodyLength > 0) {
        const std::string_view text(reinterpret_cast<const char*>(request->body),
                                    request->bodyLength);
        if (!ParseBoundedJson(text, body).Ok()) {
            FillResponse(response, FailedAnswer(400, "kel-host: the request body is not JSON"));
            return 0;
        }
        bodyValue = &body;
    }
    FillResponse(response, (host.services_.*service->service)(
                               path.substr(std::strlen(service->path)), bodyValue));
    return 0;
}

void HostTable::CallPeer(const FunctionModel& target, HostResponse* response,
                         const HostRequest& request) {
    // A call from a thread of the plug-in's own (or from its Start) puts it on the chain here.
    std::optional<CallChain> caller;
    if (!CallChain::Innermost(handle_)) {
        caller.emplace(handle_, name_);
    }
    if (CallChain::Contains(target.pluginHandle)) {
        FillResponse(
            response,
            FailedAnswer(508, "kel-host: the call chain " + CallChain::Describe(target.pluginName) +
                                  " comes back to " + target.pluginName +
                                  ", which is waiting for an answer; refused, as it "
                                  "could only wait for itself"));
        return;
    }
    if (CallChain::Depth() >= kMaxCallDepth) {
        FillResponse(
            response,
            FailedAnswer(508, "kel-host: the call chain " + CallChain::Describe(target.pluginName) +
                                  " is longer than " + std::to_string(kMaxCallDepth) +
                                  " plug-ins; refused"));
        return;
    }
    const CallChain inside(target.pluginHandle, target.pluginName);
    HostRequest forwarded = request;
    forwarded.functionContext = target.functionContext;
    forwarded.handle = target.pluginHandle;
    std::memset(response, 0, sizeof *response);
    target.handleRequest(response, &forwarded);
}

std::int32_t HostTable::Unused1(HostFunctions* self, std::uint32_t, std::uint32_t) {
    Owner(self).log_.Write(1, "kel-host: the plug-in called host operation 1, which has no use");
    return 0;
}

std::int32_t HostTable::SendEvent(HostFunctions* self, const Runtime::HostEvent* event) {
    if (event != nullptr) {
        Owner(self).bus_.Send(*event);
    }
    return 0;
}

std::int32_t HostTable::SubscribeEvent(HostFunctions* self, const char* name, std::uint32_t handle,
                                       Runtime::DeliverEventFn callback, void* context,
                                       std::uint32_t flags) {
    if (name != nullptr) {
        Owner(self).bus_.Subscribe(name, handle, callback, context, flags);
    }
    return 0;
}

std::int32_t HostTable::UnsubscribeEvent(HostFunctions* self, const char* name,
                                         std::uint32_t handle) {
    if (name != nullptr) {
        Owner(self).bus_.Unsubscribe(name, handle);
    }
    return 0;
}

std::int32_t HostTable::Unused5(HostFunctions* self, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint64_t, std::uint32_t) {
    Owner(self).log_.Write(1, "kel-host: the plug-in called host operation 5, which has no use");
    return 0;
}

std::int32_t HostTable::Yield(HostFunctions*) {
    std::this_thread::yield();
    return 0;
}

std::int32_t HostTable::BeginWait(HostFunctions* self, const char*, std::uint32_t) {
    Owner(self).openWaits_.fetch_add(1);
    return 0;
}

std::int32_t HostTable::EndWait(HostFunctions* self) {
    Owner(self).openWaits_.fetch_sub(1);
    return 0;
}

std::int32_t HostTable::WriteLog(HostFunctions* self, std::int32_t level, const char* message) {
    HostTable& host = Owner(self);
    host.log_.Write(level, host.name_ + ": " + (message == nullptr ? "" : message));
    return 0;
}

}  // namespace Zarn::KelHost
