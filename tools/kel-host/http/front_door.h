#pragma once
// The HTTP front door. One thread drives every connection without blocking:
// reading and parsing requests, their time limits, writing answers, and the
// event streams (GET /host/v1/events, Server-Sent Events: "event: <name>",
// "data: <payload as JSON>"). Only a complete request goes to the pool of
// workers that run the Dispatcher, so neither a slow client nor an open event
// stream holds a worker, and a well-behaved client is answered whatever they do.
//
// Limits: a request's line and headers must arrive within the header timeout
// once its first byte did, its body within the body timeout after them, and a
// client must take its answer within the body timeout too; a connection with
// no request begun is closed after the idle timeout. Beyond maxConnections
// connections, or maxEventStreams streams, new ones are answered 503.
#include <cstddef>
#include <memory>
#include <string>

#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/http/http_request_parser.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/services/host_log.h"

namespace Zarn::KelHost {

struct FrontDoorLimits {
    int workers = 16;
    int headerTimeoutMs = 10000;
    int bodyTimeoutMs = 30000;
    int idleTimeoutMs = 60000;
    int keepAliveMs = 1000;  // a comment on every idle event stream, which also finds gone clients
    std::size_t maxConnections = 1000;
    std::size_t maxEventStreams = 128;
    HttpLimits http;
};

class FrontDoor {
public:
    FrontDoor(Dispatcher& dispatcher, EventBus& bus, HostLog& log, const FrontDoorLimits& limits);
    ~FrontDoor();
    FrontDoor(const FrontDoor&) = delete;
    FrontDoor& operator=(const FrontDoor&) = delete;

    // Binds `address`:`port` (port 0 picks a free one); false with a message on failure.
    [[nodiscard]] bool Bind(const std::string& address, int port, std::string& error);
    int Port() const;
    // Serves until Stop; returns when every connection is gone.
    void Run();
    // Stops accepting, ends the event streams, lets the requests in flight finish
    // and their answers go out, then makes Run return.
    void Stop();

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace Zarn::KelHost
