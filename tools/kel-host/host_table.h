#pragma once
// The table of operations the host hands to the plug-in at Start, bound to
// the host's services, event bus and log.
#include <atomic>
#include <cstdint>

#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_response.h"
#include "tools/kel-host/event_bus.h"
#include "tools/kel-host/host_log.h"
#include "tools/kel-host/host_services.h"

namespace Zarn::KelHost {

class HostTable {
public:
    static constexpr std::uint32_t kPluginHandle = 1;

    HostTable(HostServices& services, EventBus& bus, HostLog& log);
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

    static std::int32_t SendRequest(Runtime::HostFunctions* self, Runtime::HostResponse* response,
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
    Table table_;
    Runtime::HostConnection connection_;
    std::atomic<std::int64_t> openWaits_{0};
};

// The method's name for a request record: the usual names for 1..7, the
// custom text for 8, else "".
std::string RequestMethodName(const Runtime::HostRequest& request);

}  // namespace Zarn::KelHost
