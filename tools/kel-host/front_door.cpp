#include "tools/kel-host/front_door.h"

#include <httplib.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

namespace Zarn::KelHost {
namespace {

IncomingRequest ToIncoming(const httplib::Request& req) {
    IncomingRequest in;
    in.method = req.method;
    in.target = req.target.empty() ? req.path : req.target;
    for (const auto& [name, value] : req.headers) {
        // httplib adds these itself; they are not the client's headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
            name == "LOCAL_PORT") {
            continue;
        }
        in.headers.emplace_back(name, value);
    }
    in.contentType = req.get_header_value("Content-Type");
    in.body = req.body;
    return in;
}

}  // namespace

FrontDoor::FrontDoor(Dispatcher& dispatcher, EventBus& bus, HostLog&, const FrontDoorLimits& limits)
    : dispatcher_(dispatcher), bus_(bus), server_(std::make_unique<httplib::Server>()) {
    const int workers = limits.workers > 0 ? limits.workers : 64;
    server_->new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // Small answers go out at once instead of waiting for the peer's delayed acknowledgement.
    server_->set_tcp_nodelay(true);
    // A connection holds its worker while it stays open; passing the worker on after a
    // bounded number of requests keeps connections beyond the pool from starving.
    server_->set_keep_alive_max_count(100);
    server_->set_payload_max_length(8 * 1024 * 1024);
    // The library's default would also set SO_REUSEPORT, which lets a second host bind the
    // same port without an error and take half of its connections. Address reuse alone
    // still allows a restart while old connections linger.
    server_->set_socket_options([this](socket_t sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listenSocket_ = sock;
    });

    auto handle = [this](const httplib::Request& req, httplib::Response& res) {
        OutgoingAnswer answer = dispatcher_.Handle(ToIncoming(req));
        for (const auto& [name, value] : answer.headers) {
            res.set_header(name, value);
        }
        if (answer.eventStream) {
            auto listener = bus_.AddListener();
            res.set_header("Cache-Control", "no-cache");
            res.set_chunked_content_provider(
                "text/event-stream",
                [this, listener](size_t offset, httplib::DataSink& sink) {
                    if (stopping_.load()) {
                        sink.done();
                        return true;
                    }
                    if (offset == 0) {
                        // Tells the client that every event from now on reaches it.
                        static const std::string kConnected = ": connected\n\n";
                        return sink.write(kConnected.data(), kConnected.size());
                    }
                    BusEvent event;
                    std::string chunk;
                    if (listener->Pop(event, 1000)) {
                        if (const std::uint64_t dropped = listener->TakeDropped()) {
                            chunk += ": " + std::to_string(dropped) + " events dropped\n\n";
                        }
                        chunk += "event: " + event.name + "\ndata: " + event.json + "\n\n";
                    } else if (listener->Closed()) {
                        sink.done();
                        return true;
                    } else {
                        chunk = ": keep-alive\n\n";  // also finds clients that went away
                    }
                    return sink.write(chunk.data(), chunk.size());
                },
                [this, listener](bool) { bus_.RemoveListener(listener); });
            return;
        }
        res.status = answer.status;
        if (answer.status != 204) {
            res.set_content(answer.body, answer.contentType.c_str());
        }
    };
    const std::string any = ".*";
    server_->Get(any, handle);
    server_->Post(any, handle);
    server_->Put(any, handle);
    server_->Patch(any, handle);
    server_->Delete(any, handle);
    server_->Options(any, handle);
}

FrontDoor::~FrontDoor() = default;

bool FrontDoor::Bind(const std::string& address, int port, std::string& error) {
    if (port == 0) {
        port_ = server_->bind_to_any_port(address.c_str());
    } else {
        port_ = server_->bind_to_port(address.c_str(), port) ? port : -1;
    }
    if (port_ <= 0) {
        error = "cannot listen on " + address + ":" + std::to_string(port) +
                " (address in use or not local?)";
        return false;
    }
    // The library listens with a queue of 5: a burst of new connections (clients
    // reconnecting after their keep-alive limit) overflows it and the dropped ones
    // wait a full second for the retransmitted SYN. Listening again only enlarges the queue.
    if (listenSocket_ >= 0 && ::listen(listenSocket_, SOMAXCONN) != 0) {
        error = "cannot enlarge the connection queue on " + address + ":" + std::to_string(port_);
        return false;
    }
    return true;
}

void FrontDoor::Run() {
    running_.store(true);
    if (!stopping_.load()) {
        server_->listen_after_bind();
    }
    runDone_.store(true);
}

void FrontDoor::Stop() {
    stopping_.store(true);
    bus_.CloseListeners();
    // The server may not be listening yet; stopping it before it is would be lost.
    while (running_.load() && !runDone_.load()) {
        server_->stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace Zarn::KelHost
