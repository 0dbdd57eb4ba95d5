#pragma once
// The runtime core: the plug-in object's layer that holds its connection
// state and its event tables, subscribes typed handlers with the host,
// decodes delivered events, counts resource-change subscriptions, routes
// resource events to listeners and publishes resource changes. It reaches
// the host only through its abstract host operations, which PluginBase
// forwards to the host's table.
//
// Lock rule: `eventMutex_` serialises every change and every read of the
// handler table, the subscription counts and the two listener tables; the
// host may deliver on any thread while the plug-in subscribes. It is never
// held while a handler or a listener runs, nor while the host is called, so
// a handler may subscribe, unsubscribe or publish. A delivery works on a
// shared copy of the handler it found: replacing or removing the handler
// meanwhile does not end the running call. The service-proxy tables have a
// mutex of their own (service_proxy.h).
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/abi/host_event.h"
#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"
#include "runtime/host/runtime_types.h"
#include "runtime/host/service_proxy.h"
#include "runtime/platform/lock.h"
#include "runtime/rest/call_result.h"
#include "runtime/support/host_call_guard.h"

namespace Zarn::Runtime {

// A subscribed handler, shared between the table and running deliveries.
class EventHandlerHolder {
public:
    explicit EventHandlerHolder(const TypeId& payloadType) : payloadType_(&payloadType) {}
    virtual ~EventHandlerHolder() = default;
    const TypeId& PayloadType() const noexcept { return *payloadType_; }

private:
    const TypeId* payloadType_;
};

template <typename Payload>
class TypedEventHandler final : public EventHandlerHolder {
public:
    explicit TypedEventHandler(std::function<void(const Payload&)> handler)
        : EventHandlerHolder(TypeIdOf<Payload>()), handler_(std::move(handler)) {}
    void operator()(const Payload& payload) const { handler_(payload); }

private:
    std::function<void(const Payload&)> handler_;
};

using ResourceListener = std::function<void(const PluginResourceEvent&)>;

class RuntimeCore {
public:
    RuntimeCore() = default;
    RuntimeCore(const RuntimeCore&) = delete;
    RuntimeCore& operator=(const RuntimeCore&) = delete;

    // Counted per family name: the host hears of the first subscription of
    // a family and of the last unsubscription only.
    void SubscribeResource(std::string_view path);
    void UnsubscribeResource(std::string_view path);
    virtual ~RuntimeCore();
    // Unsubscribes every handled event name, then empties the handler, the
    // service-proxy and the listener tables (the counts stay).
    virtual void Shutdown();

    // The host's operations, in the order of its table (entries 0..8).
    virtual std::int32_t SendRequest(HostResponse* response, const HostRequest* request) = 0;
    virtual std::int32_t HostOperation1(std::uint32_t first, std::uint32_t second) = 0;
    virtual std::int32_t SendEvent(const HostEvent* event) = 0;
    virtual std::int32_t SubscribeEvent(const char* name, std::uint32_t handle,
                                        DeliverEventFn callback, void* context,
                                        std::uint32_t flags) = 0;
    virtual std::int32_t UnsubscribeEvent(const char* name, std::uint32_t handle) = 0;
    virtual std::int32_t HostOperation5(std::uint32_t first, std::uint32_t second,
                                        std::uint32_t third, std::uint64_t wide,
                                        std::uint32_t last) = 0;
    virtual std::int32_t Yield() = 0;
    virtual std::int32_t BeginWait(const std::string& label, std::uint32_t word) = 0;
    virtual std::int32_t EndWait() = 0;

    // Null until the runtime's types are registered.
    BindingRegistry* Registry() const noexcept { return registry_; }
    // 0 and empty until Start.
    std::uint32_t Handle() const noexcept { return handle_; }
    const std::string& ShortName() const noexcept { return shortName_; }
    // True from Start on: before it there is no host to call.
    bool HostAttached() const noexcept { return attached_; }

    // Stores the handler under the name (replacing an earlier one) and
    // subscribes with the host, every time, with the DeliverEvent of the
    // handler's payload type. `Payload` must be registered.
    template <typename Payload, typename Handler>
    void AddEventHandler(std::string_view name, Handler&& handler, std::uint32_t flags = 0) {
        StoreHandler(name,
                     std::make_shared<TypedEventHandler<Payload>>(
                         std::function<void(const Payload&)>(std::forward<Handler>(handler))));
        SubscribeEvent(std::string(name).c_str(), handle_, &RuntimeCore::DeliverEvent<Payload>,
                       static_cast<RuntimeCore*>(this), flags);
    }

    // The callback given to the host for handlers of one payload type. The
    // event's context is the plug-in object; an event that has no handler of
    // this payload type, or whose payload does not convert, is dropped, and
    // so is one whose handler throws (with a log line).
    template <typename Payload>
    static void DeliverEvent(const HostEvent* event) noexcept {
        GuardHostCall(
            "Event delivery", [&] { Deliver<Payload>(event); }, [](const char*) {});
    }

    // Publishes a resource change under its family name, then under
    // `eventName` when that differs. A conversion failure sends nothing.
    [[nodiscard]] CallResult SendResourceEvent(std::string_view eventName,
                                               const PluginResourceEvent& event,
                                               std::uint32_t word = 0);
    // A Delete of the path under "OnJsonApiEvent"; the outcome is dropped.
    void SendResourceDeleted(std::string_view path);

    // Listeners of resource events delivered to this plug-in: by exact path
    // (with a leading "/") or by pattern ("*" stands for one path piece). A
    // path or pattern replaces an earlier listener of the same text.
    void AddResourceListener(std::string path, ResourceListener listener);
    void RemoveResourceListener(std::string_view path);
    void AddResourcePatternListener(std::string pattern, ResourceListener listener);
    void RemoveResourcePatternListener(std::string_view pattern);

    ServiceProxyTables& ServiceProxy() noexcept { return serviceProxy_; }

    // Table state, for diagnostics and tests.
    bool HasEventHandler(std::string_view name) const;
    std::int32_t SubscriptionCount(std::string_view name) const;

protected:
    // Start: remember the handle and short name, and use `registry`.
    void BindToHost(std::uint32_t handle, std::string shortName, BindingRegistry* registry);
    void UseRegistry(BindingRegistry* registry) noexcept { registry_ = registry; }
    // The three service-proxy events, with flag 1.
    void SubscribeServiceProxyEvents();

private:
    // DeliverEvent's body, which may throw.
    template <typename Payload>
    static void Deliver(const HostEvent* event) {
        if (event == nullptr || event->context == nullptr) {
            return;
        }
        auto* core = static_cast<RuntimeCore*>(event->context);
        const std::shared_ptr<EventHandlerHolder> holder =
            core->FindHandler(event->name, TypeIdOf<Payload>());
        if (!holder || core->registry_ == nullptr) {
            return;
        }
        Value value;
        if (!DecodePayload(*event, value)) {
            return;
        }
        Payload payload{};
        if (!FromValue(*core->registry_, value, payload, "<result>").Ok()) {
            return;
        }
        (*static_cast<const TypedEventHandler<Payload>*>(holder.get()))(payload);
    }

    void StoreHandler(std::string_view name, std::shared_ptr<EventHandlerHolder> holder);
    std::shared_ptr<EventHandlerHolder> FindHandler(const char* name,
                                                    const TypeId& payloadType) const;
    static bool DecodePayload(const HostEvent& event, Value& value);
    void DispatchResourceEvent(const PluginResourceEvent& event);

    mutable Platform::Mutex eventMutex_;
    std::map<std::string, std::shared_ptr<EventHandlerHolder>, std::less<>> handlers_;
    std::map<std::string, std::int32_t, std::less<>> subscriptionCounts_;
    std::map<std::string, std::shared_ptr<const ResourceListener>, std::less<>> exactListeners_;
    std::map<std::string, std::shared_ptr<const ResourceListener>, std::less<>> patternListeners_;

    ServiceProxyTables serviceProxy_;

    BindingRegistry* registry_ = nullptr;
    std::uint32_t handle_ = 0;
    std::string shortName_;
    bool attached_ = false;
};

}  // namespace Zarn::Runtime
