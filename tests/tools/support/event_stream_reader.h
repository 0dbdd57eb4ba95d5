#pragma once
// Reads kel-host's event stream (GET /host/v1/events) on a thread of its own
// and keeps every event, so a test can wait for the one it expects.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <rapidjson/document.h>

namespace Zarn::KelHost {

struct StreamEvent {
    std::string name;
    std::string data;
    rapidjson::Document json;  // the data, parsed
    // A text member of the payload, or "" when there is none.
    std::string Text(const char* member) const;
};

class EventStreamReader {
public:
    EventStreamReader(int port, const std::string& token);
    ~EventStreamReader();
    EventStreamReader(const EventStreamReader&) = delete;
    EventStreamReader& operator=(const EventStreamReader&) = delete;

    // True once the host has registered the stream (its first comment arrived).
    bool WaitConnected(int timeoutMs = 10000);
    // True when an event matching `match` arrived (or arrives within the time).
    bool WaitFor(const std::function<bool(const StreamEvent&)>& match, int timeoutMs = 10000);
    // The arrival position of the first matching event, -1 when none arrives in time.
    int IndexOf(const std::function<bool(const StreamEvent&)>& match, int timeoutMs = 10000);
    std::size_t Count() const;

private:
    void Parse();  // called with mutex_ held

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::string buffer_;
    bool connected_ = false;
    std::vector<std::unique_ptr<StreamEvent>> events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace Zarn::KelHost
