#pragma once
// The HTTP front door: every request goes to the Dispatcher on a pool of
// worker threads, except GET /host/v1/events, a Server-Sent Events stream of
// every event on the bus ("event: <name>", "data: <payload as JSON>").
#include <atomic>
#include <memory>
#include <string>

#include "tools/kel-host/dispatcher.h"
#include "tools/kel-host/event_bus.h"
#include "tools/kel-host/host_log.h"

namespace httplib {
class Server;
}

namespace Zarn::KelHost {

struct FrontDoorLimits {
    int workers = 16;
    int headerTimeoutMs = 10000;
    int bodyTimeoutMs = 30000;
};

class FrontDoor {
public:
    FrontDoor(Dispatcher& dispatcher, EventBus& bus, HostLog& log, const FrontDoorLimits& limits);
    ~FrontDoor();
    FrontDoor(const FrontDoor&) = delete;
    FrontDoor& operator=(const FrontDoor&) = delete;

    // Binds `address`:`port` (port 0 picks a free one); false with a message on failure.
    [[nodiscard]] bool Bind(const std::string& address, int port, std::string& error);
    int Port() const { return port_; }
    // Serves until Stop; returns when every worker has finished.
    void Run();
    // Ends the event streams and stops accepting; Run then returns.
    void Stop();

private:
    Dispatcher& dispatcher_;
    EventBus& bus_;
    std::unique_ptr<httplib::Server> server_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> runDone_{false};
    int port_ = 0;
    int listenSocket_ = -1;  // the bound socket, seen while the library creates it
};

}  // namespace Zarn::KelHost
