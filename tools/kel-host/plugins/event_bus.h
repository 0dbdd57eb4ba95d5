#pragma once
// The host's event bus: subscriptions by name with their callbacks and
// contexts, and listeners (the event stream clients) that see every event.
//
// Callbacks are called without the bus lock held, so a subscriber may send,
// subscribe or unsubscribe from inside its callback.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/abi/host_functions.h"

namespace Zarn::KelHost {

struct BusEvent {
    std::string name;
    std::string json;  // the payload as JSON
};

// One event stream client. Events queue up to a bound; a client that falls
// further behind loses the oldest ones and is told how many.
class EventListener {
public:
    static constexpr std::size_t kQueueLimit = 1024;

    void Push(const BusEvent& event);
    // `wakeUp` is called, on the sender's thread and without the listener's lock,
    // after every event queued and when the listener is closed: a reader that
    // does not wait in Pop learns that there is something to take.
    void SetWakeUp(std::function<void()> wakeUp);
    // Waits up to `timeoutMs` for an event; false on timeout or when closed.
    bool Pop(BusEvent& event, int timeoutMs);
    void Close();
    bool Closed() const;
    std::uint64_t TakeDropped();

private:
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<BusEvent> queue_;
    std::uint64_t dropped_ = 0;
    bool closed_ = false;
    std::function<void()> wakeUp_;
};

class EventBus {
public:
    void Subscribe(const std::string& name, std::uint32_t handle, Runtime::DeliverEventFn callback,
                   void* context, std::uint32_t flags);
    void Unsubscribe(const std::string& name, std::uint32_t handle);

    // Delivers `event` to every subscriber of its name and to every listener.
    // The record stays the sender's; subscribers get a copy carrying their context.
    void Send(const Runtime::HostEvent& event);

    std::shared_ptr<EventListener> AddListener();
    void RemoveListener(const std::shared_ptr<EventListener>& listener);
    // Ends every event stream (at shutdown).
    void CloseListeners();

    std::size_t SubscriptionCount() const;

private:
    struct Subscription {
        std::string name;
        std::uint32_t handle;
        Runtime::DeliverEventFn callback;
        void* context;
        std::uint32_t flags;
    };

    mutable std::mutex mutex_;
    std::vector<Subscription> subscriptions_;
    std::vector<std::shared_ptr<EventListener>> listeners_;
};

}  // namespace Zarn::KelHost
