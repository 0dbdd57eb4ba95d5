#include "tools/kel-host/plugins/event_bus.h"

#include <algorithm>
#include <chrono>

#include "tools/kel-host/plugins/host_value_json.h"

namespace Zarn::KelHost {

void EventListener::Push(const BusEvent& event) {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        if (closed_) {
            return;
        }
        if (queue_.size() >= kQueueLimit) {
            queue_.pop_front();
            ++dropped_;
        }
        queue_.push_back(event);
        wakeUp = wakeUp_;
    }
    ready_.notify_one();
    if (wakeUp) {
        wakeUp();
    }
}

void EventListener::SetWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

bool EventListener::Pop(BusEvent& event, int timeoutMs) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [this] { return closed_ || !queue_.empty(); });
    if (closed_ || queue_.empty()) {
        return false;
    }
    event = std::move(queue_.front());
    queue_.pop_front();
    return true;
}

void EventListener::Close() {
    std::function<void()> wakeUp;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        wakeUp = std::move(wakeUp_);
        wakeUp_ = nullptr;
    }
    ready_.notify_all();
    if (wakeUp) {
        wakeUp();
    }
}

bool EventListener::Closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

std::uint64_t EventListener::TakeDropped() {
    std::lock_guard lock(mutex_);
    const std::uint64_t dropped = dropped_;
    dropped_ = 0;
    return dropped;
}

void EventBus::Subscribe(const std::string& name, std::uint32_t handle,
                         Runtime::DeliverEventFn callback, void* context, std::uint32_t flags) {
    std::lock_guard lock(mutex_);
    // Subscribing a name again replaces the earlier callback: one delivery per event.
    for (Subscription& s : subscriptions_) {
        if (s.name == name && s.handle == handle) {
            s.callback = callback;
            s.context = context;
            s.flags = flags;
            return;
        }
    }
    subscriptions_.push_back(Subscription{name, handle, callback, context, flags});
}

void EventBus::Unsubscribe(const std::string& name, std::uint32_t handle) {
    std::lock_guard lock(mutex_);
    std::erase_if(subscriptions_,
                  [&](const Subscription& s) { return s.name == name && s.handle == handle; });
}

void EventBus::Send(const Runtime::HostEvent& event) {
    const std::string name = event.name == nullptr ? std::string() : std::string(event.name);
    std::vector<Subscription> targets;
    std::vector<std::shared_ptr<EventListener>> listeners;
    {
        std::lock_guard lock(mutex_);
        for (const Subscription& s : subscriptions_) {
            if (s.name == name && s.callback != nullptr) {
                targets.push_back(s);
            }
        }
        listeners = listeners_;
    }
    // The streams get the event before the subscribers handle it, so that whoever
    // watches sees a cause (a region change) ahead of the events its handling sends.
    if (!listeners.empty()) {
        const BusEvent bus{name, HostValueToJson(event.payload)};
        for (const auto& listener : listeners) {
            listener->Push(bus);
        }
    }
    for (const Subscription& s : targets) {
        Runtime::HostEvent copy = event;
        copy.context = s.context;
        s.callback(&copy);
    }
}

std::shared_ptr<EventListener> EventBus::AddListener() {
    auto listener = std::make_shared<EventListener>();
    std::lock_guard lock(mutex_);
    listeners_.push_back(listener);
    return listener;
}

void EventBus::RemoveListener(const std::shared_ptr<EventListener>& listener) {
    std::lock_guard lock(mutex_);
    std::erase(listeners_, listener);
}

void EventBus::CloseListeners() {
    std::vector<std::shared_ptr<EventListener>> listeners;
    {
        std::lock_guard lock(mutex_);
        listeners.swap(listeners_);
    }
    for (const auto& listener : listeners) {
        listener->Close();
    }
}

std::size_t EventBus::SubscriptionCount() const {
    std::lock_guard lock(mutex_);
    return subscriptions_.size();
}

}  // namespace Zarn::KelHost
