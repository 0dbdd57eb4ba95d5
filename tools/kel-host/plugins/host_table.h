#pragma once
// The table of operations the host hands to one plug-in at Start, bound to
// the host's services, event bus and log, and to the routes of the plug-ins
// beside it: a request for a path another plug-in serves goes to that
// plug-in's HandleRequest, on the calling thread, and its answer (with its
// stream and release operation) is the caller's.
#include <atomic>
#include <cstdint>
#include <string>

#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_response.h"
#include "tools/kel-host/plugins/api_model.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/services/host_log.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {

class HostTable {
public:
    static constexpr std::uint32_t kPluginHandle = 1;

    // `peers` holds the routes of every hosted plug-in (this one's included);
    // null when requests go to the host's services only.
    HostTable(HostServices& services, EventBus& bus, HostLog& log,
              std::uint32_t handle = kPluginHandle, std::string name = "plug-in",
              const ApiModel* peers = nullptr);
    HostTable(const HostTable&) = delete;
    HostTable& operator=(const HostTable&) = delete;

    const Runtime::HostConnection* Connection() const { return &connection_; }

    // Fills a response the way SendRequest answers the plug-in; the response's
    // release operation frees what the host put in it.
    static void FillResponse(Runtime::HostResponse* response, ServiceAnswer&& answer);
    static void ReleaseResponse(Runtime::HostResponse* response);

    // Waits begun and not yet ended, over all threads.
    std::int64_t OpenWaits() const { return openWaits_.load(); }

private:
    struct Table {
        Runtime::HostFunctions functions;  // first member: `self` of every operation
        HostTable* owner;
    };

    static HostTable& Owner(Runtime::HostFunctions* self);
    void CallPeer(const FunctionModel& target, Runtime::HostResponse* response,
                  const Runtime::HostRequest& request);

    static std::int32_t SendRequest(Runtime::HostFunctions* self, Runtime::HostResponse* response,
                                    const Runtime::HostRequest* request);
    // SendRequest's work; it may throw.
    static std::int32_t Route(Runtime::HostFunctions* self, Runtime::HostResponse* response,
                              const Runtime::HostRequest* request);
    static std::int32_t Unused1(Runtime::HostFunctions* self, std::uint32_t, std::uint32_t);
    static std::int32_t SendEvent(Runtime::HostFunctions* self, const Runtime::HostEvent* event);
    static std::int32_t SubscribeEvent(Runtime::HostFunctions* self, const char* name,
                                       std::uint32_t handle, Runtime::DeliverEventFn callback,
                                       void* context, std::uint32_t flags);
    static std::int32_t UnsubscribeEvent(Runtime::HostFunctions* self, const char* name,
                                         std::uint32_t handle);
    static std::int32_t Unused5(Runtime::HostFunctions* self, std::uint32_t, std::uint32_t,
                                std::uint32_t, std::uint64_t, std::uint32_t);
    static std::int32_t Yield(Runtime::HostFunctions* self);
    static std::int32_t BeginWait(Runtime::HostFunctions* self, const char* label,
                                  std::uint32_t zero);
    static std::int32_t EndWait(Runtime::HostFunctions* self);
    static std::int32_t WriteLog(Runtime::HostFunctions* self, std::int32_t level,
                                 const char* message);

    HostServices& services_;
    EventBus& bus_;
    HostLog& log_;
    std::uint32_t handle_;
    std::string name_;
    const ApiModel* peers_;
    Table table_;
    Runtime::HostConnection connection_;
    std::atomic<std::int64_t> openWaits_{0};
};

// The method's name for a request record: the usual names for 1..7, the
// custom text for 8, else "".
std::string RequestMethodName(const Runtime::HostRequest& request);

}  // namespace Zarn::KelHost
