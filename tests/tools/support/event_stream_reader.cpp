/*
 * A background thread holds one streaming GET open and passes each received chunk to Parse, which
 * cuts complete events out of the buffer and appends them to a list that only grows. The waiting
 * methods run on the test's thread and sleep on the condition variable, which the reader signals
 * after each chunk. The mutex guards the buffer, the connected flag and the list, while the stop
 * flag is atomic because the destructor sets it without the lock.
 */
#include "tests/tools/support/event_stream_reader.h"

#include <chrono>

#include <httplib.h>

namespace Zarn::KelHost {

std::string StreamEvent::Text(const char* member) const {
    // FindMember may only be called on an object, so a payload that failed to parse, or is an
    // array, gives an empty string here.
    if (!json.IsObject()) {
        return {};
    }
    auto it = json.FindMember(member);
    return it != json.MemberEnd() && it->value.IsString() ? it->value.GetString() : "";
}

EventStreamReader::EventStreamReader(int port, const std::string& token) {
    thread_ = std::thread([this, port, token] {
        httplib::Client client("127.0.0.1", port);
        if (!token.empty()) {
            client.set_bearer_token_auth(token);
        }
        client.set_read_timeout(60, 0);
        client.Get("/host/v1/events", [this](const char* data, size_t size) {
            {
                std::lock_guard lock(mutex_);
                buffer_.append(data, size);
                Parse();
            }
            // Signalled after the lock is released, so a woken waiter can take the mutex at once.
            changed_.notify_all();
            // Returning false makes the client abandon the request, which lets the thread end and
            // the destructor's join return.
            return !stop_.load();
        });
    });
}

EventStreamReader::~EventStreamReader() {
    stop_ = true;
    // The reader leaves at its next piece of the stream: the host sends one at
    // least every second, and ends the stream when it stops.
    thread_.join();
}

void EventStreamReader::Parse() {
    std::size_t end;
    // A chunk may stop in the middle of an event; the remainder stays in buffer_ until its blank
    // line arrives. "data: 1\n" followed by "\n" gives one event, on the second call.
    while ((end = buffer_.find("\n\n")) != std::string::npos) {
        const std::string block = buffer_.substr(0, end);
        buffer_.erase(0, end + 2);
        if (block.rfind(':', 0) == 0) {
            connected_ = true;  // a comment: the stream is registered
            continue;
        }
        auto event = std::make_unique<StreamEvent>();
        std::size_t start = 0;
        while (start <= block.size()) {
            const std::size_t nl = block.find('\n', start);
            const std::string line =
                block.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
            if (line.rfind("event: ", 0) == 0) {
                event->name = line.substr(7);
            } else if (line.rfind("data: ", 0) == 0) {
                event->data = line.substr(6);
            }
            if (nl == std::string::npos) {
                break;
            }
            start = nl + 1;
        }
        event->json.Parse(event->data.c_str());
        events_.push_back(std::move(event));
    }
}

bool EventStreamReader::WaitConnected(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return connected_; });
}

bool EventStreamReader::WaitFor(const std::function<bool(const StreamEvent&)>& match,
                                int timeoutMs) {
    return IndexOf(match, timeoutMs) >= 0;
}

int EventStreamReader::IndexOf(const std::function<bool(const StreamEvent&)>& match,
                               int timeoutMs) {
    std::unique_lock lock(mutex_);
    // Kept outside the predicate so that each wake-up goes on after the events already tested. The
    // predicate also runs before the first sleep, so earlier events count. `match` runs with
    // mutex_ held and must not call back into this reader.
    std::size_t checked = 0;
    const bool found = changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (; checked < events_.size(); ++checked) {
            if (match(*events_[checked])) {
                return true;
            }
        }
        return false;
    });
    return found ? static_cast<int>(checked) : -1;
}

std::size_t EventStreamReader::Count() const {
    std::lock_guard lock(mutex_);
    return events_.size();
}

}  // namespace Zarn::KelHost
