/*
 * Connects the plug-in to the host's events and routes what arrives. Subscribing puts a handler in
 * a table and hands the host a static callback; a delivery comes back through that callback, which
 * finds the handler by name and payload type, decodes the payload and calls it. Resource events
 * take one step more, from the family's handler to the listeners for the path. BindToHost has to
 * come before the subscriptions, because they pass the handle on and deliveries need the registry.
 */
#include "runtime/host/runtime_core.h"

#include <vector>

#include "runtime/binding/host_value_conversion.h"
#include "runtime/host/resource_event_name.h"

namespace Zarn::Runtime {

// Shutdown has to be called earlier, by the owner or a derived class: it uses the host operations,
// whose overrides no longer exist once this destructor runs.
RuntimeCore::~RuntimeCore() = default;

void RuntimeCore::BindToHost(std::uint32_t handle, std::string shortName,
                             BindingRegistry* registry) {
    handle_ = handle;
    shortName_ = std::move(shortName);
    registry_ = registry;
    attached_ = true;
}

// The handlers hold a plain `this`, so the core must outlive their deliveries. They read
// shortName_ when an event arrives, not when they are subscribed.
void RuntimeCore::SubscribeServiceProxyEvents() {
    AddEventHandler<PluginServiceProxyResponse>(
        kServiceProxyUuidEventName,
        [this](const PluginServiceProxyResponse& response) {
            serviceProxy_.OnUuidResponse(response, shortName_);
        },
        1);
    AddEventHandler<PluginServiceProxyResponse>(
        kServiceProxyMethodEventName,
        [this](const PluginServiceProxyResponse& response) {
            serviceProxy_.OnMethodResponse(response, shortName_);
        },
        1);
    AddEventHandler<PluginServiceProxyResponse>(
        kServiceProxyAsyncEventName,
        [this](const PluginServiceProxyResponse& response) {
            serviceProxy_.OnAsyncResponse(response, shortName_);
        },
        1);
}

void RuntimeCore::StoreHandler(std::string_view name, std::shared_ptr<EventHandlerHolder> holder) {
    std::shared_ptr<EventHandlerHolder> replaced;
    {
        Platform::LockGuard lock(eventMutex_);
        auto& slot = handlers_[std::string(name)];
        replaced = std::move(slot);
        slot = std::move(holder);
    }
    // `replaced` goes here, outside the lock: its handler may own anything.
}

std::shared_ptr<EventHandlerHolder> RuntimeCore::FindHandler(const char* name,
                                                             const TypeId& payloadType) const {
    if (name == nullptr) {
        return nullptr;
    }
    Platform::LockGuard lock(eventMutex_);
    auto it = handlers_.find(std::string_view(name));
    // A handler for another payload type counts as not found. Deliver relies on this check when it
    // casts the holder to TypedEventHandler without testing it.
    if (it == handlers_.end() || !it->second || !(it->second->PayloadType() == payloadType)) {
        return nullptr;
    }
    return it->second;
}

bool RuntimeCore::DecodePayload(const HostEvent& event, Value& value) {
    return FromHostValue(event.payload, value, "<result>");
}

bool RuntimeCore::HasEventHandler(std::string_view name) const {
    Platform::LockGuard lock(eventMutex_);
    return handlers_.find(name) != handlers_.end();
}

std::int32_t RuntimeCore::SubscriptionCount(std::string_view name) const {
    Platform::LockGuard lock(eventMutex_);
    auto it = subscriptionCounts_.find(name);
    // A family keeps its entry after the last unsubscription, so 0 stands for both "no longer" and
    // "not yet" subscribed.
    return it == subscriptionCounts_.end() ? 0 : it->second;
}

// Paths of one family share a count: "/a/b/c/d" and "/a/b/c/e" both become "OnJsonApiEvent_a_b_c",
// so the second call only raises the count from 1 to 2.
void RuntimeCore::SubscribeResource(std::string_view path) {
    const std::string name = ResourceEventName(path);
    bool first = false;
    {
        Platform::LockGuard lock(eventMutex_);
        std::int32_t& count = subscriptionCounts_[name];
        first = count == 0;
        ++count;
        // The handler is in the table before the host hears of the subscription, so an event
        // delivered during the SubscribeEvent call already finds it.
        if (first) {
            handlers_[name] = std::make_shared<TypedEventHandler<PluginResourceEvent>>(
                [this](const PluginResourceEvent& event) { DispatchResourceEvent(event); });
        }
    }
    if (first) {
        // Deliver casts the context from void* back to RuntimeCore*, so a pointer of exactly that
        // type has to go in.
        SubscribeEvent(name.c_str(), handle_, &RuntimeCore::DeliverEvent<PluginResourceEvent>,
                       static_cast<RuntimeCore*>(this), 0);
    }
}

void RuntimeCore::UnsubscribeResource(std::string_view path) {
    const std::string name = ResourceEventName(path);
    std::shared_ptr<EventHandlerHolder> removed;
    {
        Platform::LockGuard lock(eventMutex_);
        auto it = subscriptionCounts_.find(name);
        // A call without a matching subscription ends here, which keeps the count from falling
        // below 0 and the host from being called.
        if (it == subscriptionCounts_.end() || it->second <= 0) {
            return;
        }
        if (--it->second != 0) {
            return;
        }
        if (auto handler = handlers_.find(name); handler != handlers_.end()) {
            // Moved out so that the handler is let go at the end of the function, after the lock
            // and the host call.
            removed = std::move(handler->second);
            handlers_.erase(handler);
        }
    }
    UnsubscribeEvent(name.c_str(), handle_);
}

void RuntimeCore::DispatchResourceEvent(const PluginResourceEvent& event) {
    std::string path = event.uri;
    // The exact table is searched with a leading "/": "a/b" becomes "/a/b" and an empty uri
    // becomes "/". Listeners still get the event with its uri as it arrived.
    if (path.empty() || path.front() != '/') {
        path.insert(path.begin(), '/');
    }
    // Shared copies are collected under the lock and called after it, so a listener may remove
    // itself; one removed in the meantime still gets this event.
    std::vector<std::shared_ptr<const ResourceListener>> listeners;
    {
        Platform::LockGuard lock(eventMutex_);
        if (auto it = exactListeners_.find(path); it != exactListeners_.end()) {
            listeners.push_back(it->second);
        }
        // Patterns are tried even after an exact match, in the sorted order of their text, so one
        // event can reach several listeners.
        for (const auto& [pattern, listener] : patternListeners_) {
            if (ResourcePatternMatches(pattern, path)) {
                listeners.push_back(listener);
            }
        }
    }
    for (const auto& listener : listeners) {
        (*listener)(event);
    }
}

void RuntimeCore::AddResourceListener(std::string path, ResourceListener listener) {
    auto shared = std::make_shared<const ResourceListener>(std::move(listener));
    Platform::LockGuard lock(eventMutex_);
    exactListeners_.insert_or_assign(std::move(path), std::move(shared));
}

void RuntimeCore::RemoveResourceListener(std::string_view path) {
    // Declared before the lock and so destroyed after it is released: what the listener owns may
    // call back into this object as it goes.
    std::shared_ptr<const ResourceListener> removed;
    Platform::LockGuard lock(eventMutex_);
    if (auto it = exactListeners_.find(path); it != exactListeners_.end()) {
        removed = std::move(it->second);
        exactListeners_.erase(it);
    }
}

void RuntimeCore::AddResourcePatternListener(std::string pattern, ResourceListener listener) {
    auto shared = std::make_shared<const ResourceListener>(std::move(listener));
    Platform::LockGuard lock(eventMutex_);
    patternListeners_.insert_or_assign(std::move(pattern), std::move(shared));
}

void RuntimeCore::RemoveResourcePatternListener(std::string_view pattern) {
    // Outlives the lock for the same reason as in RemoveResourceListener.
    std::shared_ptr<const ResourceListener> removed;
    Platform::LockGuard lock(eventMutex_);
    if (auto it = patternListeners_.find(pattern); it != patternListeners_.end()) {
        removed = std::move(it->second);
        patternListeners_.erase(it);
    }
}

// The result fails for a missing registry or a failed conversion; what SendEvent returns is not
// part of it.
CallResult RuntimeCore::SendResourceEvent(std::string_view eventName,
                                          const PluginResourceEvent& event, std::uint32_t word) {
    CallResult call;
    if (registry_ == nullptr) {
        call.result.Fail("No registry to convert the resource event");
        return call;
    }
    ValueResult converted = ToValue(*registry_, event);
    if (!converted.Ok()) {
        call.result.Fail(converted.ErrorText());
        return call;
    }
    // The record holds only a pointer to these characters, so the string has to live until the
    // sends are done.
    const std::string specific = ResourceEventName(event.uri);
    OwnedHostValue payload;
    ToHostValue(converted.GetValue(), payload.Get(), registry_);
    HostEvent record{};
    record.payload = payload.Get();
    record.name = specific.c_str();
    record.word = word;
    record.context = nullptr;
    SendEvent(&record);
    const std::string given(eventName);
    // With "OnJsonApiEvent" given, the uri "/a/b" goes out as "OnJsonApiEvent_a_b" and then as
    // "OnJsonApiEvent"; for the uri "/" both names are equal and one send is enough.
    if (given != specific) {
        record.name = given.c_str();
        SendEvent(&record);
    }
    return call;
}

void RuntimeCore::SendResourceDeleted(std::string_view path) {
    PluginResourceEvent event;
    event.uri = std::string(path);
    event.eventType = PluginResourceEventType::Delete;
    (void)SendResourceEvent(kJsonApiEventName, event, 0);
}

void RuntimeCore::Shutdown() {
    // The names are copied first because the host must not be called while the lock is held.
    std::vector<std::string> names;
    {
        Platform::LockGuard lock(eventMutex_);
        for (const auto& entry : handlers_) {
            names.push_back(entry.first);
        }
    }
    for (const auto& name : names) {
        UnsubscribeEvent(name.c_str(), handle_);
    }
    // Swapping the table out lets the handlers be destroyed without the lock; a delivery still
    // running keeps its own handler alive.
    std::map<std::string, std::shared_ptr<EventHandlerHolder>, std::less<>> handlers;
    {
        Platform::LockGuard lock(eventMutex_);
        handlers.swap(handlers_);
    }
    handlers.clear();
    // Cleared after the handler table, so that a late service-proxy event finds no handler instead
    // of refilling these tables.
    serviceProxy_.Clear();
    std::map<std::string, std::shared_ptr<const ResourceListener>, std::less<>> exact;
    std::map<std::string, std::shared_ptr<const ResourceListener>, std::less<>> patterns;
    {
        Platform::LockGuard lock(eventMutex_);
        exact.swap(exactListeners_);
        patterns.swap(patternListeners_);
    }
}

}  // namespace Zarn::Runtime
