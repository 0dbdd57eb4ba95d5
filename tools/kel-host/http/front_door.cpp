#include "tools/kel-host/http/front_door.h"

#include <array>
#include <atomic>
#include <chrono>
#include <deque>
#include <optional>
#include <set>
#include <thread>

#include <asio.hpp>

#include "tools/kel-host/http/http_answer_text.h"

namespace Zarn::KelHost {
namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

class Connection;

}  // namespace

struct FrontDoor::State {
    State(Dispatcher& d, EventBus& b, HostLog& l, const FrontDoorLimits& lim)
        : dispatcher(d), bus(b), log(l), limits(lim), pool(lim.workers > 0 ? lim.workers : 1) {}

    void Accept();
    void AccessLog(const std::string& method, const std::string& target, int status,
                   Clock::time_point began);

    Dispatcher& dispatcher;
    EventBus& bus;
    HostLog& log;
    FrontDoorLimits limits;
    asio::io_context io{1};
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    asio::thread_pool pool;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptRetry{io};
    std::set<std::shared_ptr<Connection>> connections;  // touched on the io thread only
    std::size_t streams = 0;                            // likewise
    std::atomic<bool> stopping{false};
    std::atomic<int> inFlight{0};
    std::atomic<std::size_t> open{0};
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(FrontDoor::State& door, tcp::socket socket)
        : door_(door), socket_(std::move(socket)), timer_(door.io), parser_(door.limits.http) {}

    void Start(bool refuse) {
        ++door_.open;
        if (refuse) {
            Send(AnswerText(ErrorAnswer(503, "kel-host: too many connections; try again shortly"),
                            false, true),
                 true);
            Arm(door_.limits.bodyTimeoutMs);
            phase_ = Phase::Writing;
            return;
        }
        Arm(door_.limits.idleTimeoutMs);
        Read();
    }

    // At stop: what waits for a request goes, an event stream ends, an answer in
    // the making still goes out (and the connection closes after it).
    void Shutdown() {
        if (phase_ == Phase::Reading) {
            Close();
        } else if (phase_ == Phase::Streaming) {
            Drain();
        }
    }

    void Close() {
        if (phase_ == Phase::Closed) {
            return;
        }
        phase_ = Phase::Closed;
        ++generation_;
        timer_.cancel();
        asio::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        if (listener_) {
            listener_->SetWakeUp(nullptr);
            door_.bus.RemoveListener(listener_);
            listener_.reset();
            --door_.streams;
        }
        --door_.open;
        door_.connections.erase(shared_from_this());
    }

private:
    enum class Phase { Reading, Working, Writing, Streaming, Closed };

    void Arm(int ms) {
        const std::uint64_t generation = ++generation_;
        timer_.expires_after(std::chrono::milliseconds(ms));
        timer_.async_wait([self = shared_from_this(), generation](const asio::error_code& ec) {
            if (!ec && generation == self->generation_) {
                self->OnTimer();
            }
        });
    }

    void Disarm() {
        ++generation_;
        timer_.cancel();
    }

    void Read() {
        if (reading_ || phase_ == Phase::Closed) {
            return;
        }
        reading_ = true;
        socket_.async_read_some(asio::buffer(buffer_), [self = shared_from_this()](
                                                           const asio::error_code& ec,
                                                           std::size_t n) { self->OnRead(ec, n); });
    }

    void OnRead(const asio::error_code& ec, std::size_t n) {
        reading_ = false;
        if (phase_ == Phase::Closed) {
            return;
        }
        if (ec) {
            Close();
            return;
        }
        if (phase_ == Phase::Streaming) {
            Read();  // what a stream's client sends is not read as requests
            return;
        }
        pending_.append(buffer_.data(), n);
        Process();
    }

    void Process() {
        if (phase_ != Phase::Reading) {
            return;
        }
        if (!pending_.empty()) {
            const std::size_t used = parser_.Feed(pending_.data(), pending_.size());
            pending_.erase(0, used);
        }
        if (parser_.Started() && !headerClock_) {
            headerClock_ = true;
            began_ = Clock::now();
            Arm(door_.limits.headerTimeoutMs);
        }
        if (parser_.HeadersDone() && !bodyClock_ &&
            parser_.GetState() == HttpRequestParser::State::Incomplete) {
            bodyClock_ = true;
            Arm(door_.limits.bodyTimeoutMs);
            if (parser_.ExpectsContinue()) {
                Send("HTTP/1.1 100 Continue\r\n\r\n", false);
            }
        }
        switch (parser_.GetState()) {
            case HttpRequestParser::State::Failed:
                Refuse(ErrorAnswer(parser_.ErrorStatus(), parser_.ErrorMessage()));
                return;
            case HttpRequestParser::State::Complete:
                Dispatch();
                return;
            case HttpRequestParser::State::Incomplete:
                Read();  // the parser took all it was given
                return;
        }
    }

    // An answer the front door gives itself; the connection ends after it.
    void Refuse(const OutgoingAnswer& answer) {
        const IncomingRequest& request = parser_.Request();
        door_.AccessLog(request.method.empty() ? "-" : request.method,
                        request.target.empty() ? "-" : request.target, answer.status, began_);
        Disarm();
        phase_ = Phase::Writing;
        Send(AnswerText(answer, false, true), true);
        Arm(door_.limits.bodyTimeoutMs);
    }

    void Dispatch() {
        IncomingRequest request = parser_.TakeRequest();
        keepAlive_ = parser_.KeepAlive();
        parser_.Reset();
        headerClock_ = false;
        bodyClock_ = false;
        method_ = request.method;
        target_ = request.target;
        if (door_.stopping.load()) {
            Refuse(ErrorAnswer(503, "kel-host: the host is stopping"));
            return;
        }
        Disarm();
        phase_ = Phase::Working;
        ++door_.inFlight;
        asio::post(door_.pool, [self = shared_from_this(), request = std::move(request)]() mutable {
            OutgoingAnswer answer;
            try {
                answer = self->door_.dispatcher.Handle(request);
            } catch (const std::exception& e) {
                answer = ErrorAnswer(500, std::string("kel-host: the request failed: ") + e.what());
            } catch (...) {
                answer = ErrorAnswer(500, "kel-host: the request failed");
            }
            FrontDoor::State& door = self->door_;
            asio::post(door.io, [self, answer = std::move(answer)]() mutable {
                self->OnAnswer(std::move(answer));
            });
            --door.inFlight;
        });
    }

    void OnAnswer(OutgoingAnswer answer) {
        if (phase_ == Phase::Closed) {
            return;
        }
        const bool head = method_ == "HEAD";
        if (answer.eventStream && !head) {
            if (door_.streams >= door_.limits.maxEventStreams) {
                answer = ErrorAnswer(503, "kel-host: " + std::to_string(door_.streams) +
                                              " event streams are open already; try again later");
            } else if (!door_.stopping.load()) {
                door_.AccessLog(method_, target_, 200, began_);
                StartStream(answer);
                return;
            } else {
                answer = ErrorAnswer(503, "kel-host: the host is stopping");
            }
        }
        door_.AccessLog(method_, target_, answer.status, began_);
        began_ = Clock::time_point{};
        const bool close = !keepAlive_ || door_.stopping.load();
        phase_ = Phase::Writing;
        Send(AnswerText(answer, head, close), close);
        Arm(door_.limits.bodyTimeoutMs);
    }

    void StartStream(const OutgoingAnswer& answer) {
        phase_ = Phase::Streaming;
        ++door_.streams;
        listener_ = door_.bus.AddListener();
        std::weak_ptr<Connection> weak = weak_from_this();
        asio::io_context& io = door_.io;
        listener_->SetWakeUp([weak, &io] {
            asio::post(io, [weak] {
                if (auto self = weak.lock()) {
                    self->Drain();
                }
            });
        });
        // Sent once the listener is registered: every event from now on reaches the client.
        Send(EventStreamHead(answer) + ChunkText(": connected\n\n"), false);
        Drain();
        Arm(door_.limits.keepAliveMs);
        Read();  // learns when the client goes away
    }

    // Writes every event queued for the stream, or its end once the bus closed it.
    void Drain() {
        if (phase_ != Phase::Streaming || !listener_) {
            return;
        }
        if (writing_) {
            drainAgain_ = true;
            return;
        }
        std::string data;
        BusEvent event;
        while (listener_->Pop(event, 0)) {
            if (const std::uint64_t dropped = listener_->TakeDropped()) {
                data += ": " + std::to_string(dropped) + " events dropped\n\n";
            }
            data += "event: " + event.name + "\ndata: " + event.json + "\n\n";
        }
        if (!data.empty()) {
            Send(ChunkText(data), false);
        }
        if (listener_->Closed()) {
            Send("0\r\n\r\n", true);
        }
    }

    void OnTimer() {
        switch (phase_) {
            case Phase::Reading:
                if (parser_.Started()) {
                    Refuse(
                        ErrorAnswer(408, parser_.HeadersDone()
                                             ? "kel-host: the request body did not arrive in time"
                                             : "kel-host: the request headers did not arrive "
                                               "in time"));
                } else {
                    Close();  // idle for too long
                }
                return;
            case Phase::Writing:
                Close();  // the client does not take its answer
                return;
            case Phase::Streaming:
                if (writing_ && Clock::now() - writeBegan_ >
                                    std::chrono::milliseconds(door_.limits.bodyTimeoutMs)) {
                    Close();
                    return;
                }
                if (!writing_) {
                    Send(ChunkText(": keep-alive\n\n"), false);
                }
                Arm(door_.limits.keepAliveMs);
                return;
            case Phase::Working:
            case Phase::Closed:
                return;
        }
    }

    void Send(std::string bytes, bool closeAfter) {
        if (closing_ || phase_ == Phase::Closed) {
            return;
        }
        closing_ = closeAfter;
        out_.push_back(std::move(bytes));
        if (!writing_) {
            WriteNext();
        }
    }

    void WriteNext() {
        writing_ = true;
        writeBegan_ = Clock::now();
        asio::async_write(socket_, asio::buffer(out_.front()),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                              self->OnWritten(ec);
                          });
    }

    void OnWritten(const asio::error_code& ec) {
        writing_ = false;
        if (phase_ == Phase::Closed) {
            return;
        }
        if (ec) {
            Close();
            return;
        }
        out_.pop_front();
        if (!out_.empty()) {
            WriteNext();
            return;
        }
        if (closing_) {
            Close();
            return;
        }
        if (phase_ == Phase::Streaming && drainAgain_) {
            drainAgain_ = false;
            Drain();
        } else if (phase_ == Phase::Writing) {
            phase_ = Phase::Reading;
            if (door_.stopping.load()) {
                Close();
                return;
            }
            Arm(door_.limits.idleTimeoutMs);
            Process();  // a pipelined request may be waiting already
        }
    }

    FrontDoor::State& door_;
    tcp::socket socket_;
    asio::steady_timer timer_;
    std::uint64_t generation_ = 0;
    std::array<char, 16384> buffer_{};
    std::string pending_;
    HttpRequestParser parser_;
    Phase phase_ = Phase::Reading;
    bool reading_ = false;
    bool writing_ = false;
    bool closing_ = false;
    bool drainAgain_ = false;
    bool headerClock_ = false;
    bool bodyClock_ = false;
    bool keepAlive_ = true;
    std::string method_;
    std::string target_;
    Clock::time_point began_{};
    Clock::time_point writeBegan_{};
    std::deque<std::string> out_;
    std::shared_ptr<EventListener> listener_;
};

}  // namespace

void FrontDoor::State::AccessLog(const std::string& method, const std::string& target, int status,
                                 Clock::time_point began) {
    const auto micros =
        began == Clock::time_point{}
            ? 0
            : std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began).count();
    // Refusals and failures stand out from the successes around them.
    const std::int32_t level = status >= 500 ? 2 : status >= 400 ? 1 : 0;
    log.Write(level, "kel-host: " + method + " " + WithoutQueryParameter(target, "token") + " " +
                         std::to_string(status) + " " + std::to_string(micros) + "us");
}

void FrontDoor::State::Accept() {
    acceptor.async_accept([this](const asio::error_code& ec, tcp::socket socket) {
        if (stopping.load() || !acceptor.is_open()) {
            return;
        }
        if (ec) {
            // Out of descriptors, most likely: try again shortly instead of spinning.
            acceptRetry.expires_after(std::chrono::milliseconds(50));
            acceptRetry.async_wait([this](const asio::error_code& waited) {
                if (!waited) {
                    Accept();
                }
            });
            return;
        }
        asio::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        connections.insert(connection);
        connection->Start(connections.size() > limits.maxConnections);
        Accept();
    });
}

FrontDoor::FrontDoor(Dispatcher& dispatcher, EventBus& bus, HostLog& log,
                     const FrontDoorLimits& limits)
    : state_(std::make_unique<State>(dispatcher, bus, log, limits)) {}

FrontDoor::~FrontDoor() {
    state_->pool.join();
}

bool FrontDoor::Bind(const std::string& address, int port, std::string& error) {
    asio::error_code ec;
    tcp::endpoint endpoint;
    const asio::ip::address ip = asio::ip::make_address(address, ec);
    if (!ec) {
        endpoint = tcp::endpoint(ip, static_cast<unsigned short>(port));
    } else {
        tcp::resolver resolver(state_->io);
        const auto found = resolver.resolve(address, std::to_string(port), ec);
        if (!ec && !found.empty()) {
            endpoint = found.begin()->endpoint();
        }
    }
    tcp::acceptor& acceptor = state_->acceptor;
    if (!ec) {
        acceptor.open(endpoint.protocol(), ec);
    }
    if (!ec) {
        // Address reuse lets a restart bind while old connections linger; port reuse
        // is not asked for, so a second host on the same port fails here.
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    }
    if (!ec) {
        acceptor.bind(endpoint, ec);
    }
    if (!ec) {
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        asio::error_code ignored;
        acceptor.close(ignored);
        error =
            "cannot listen on " + address + ":" + std::to_string(port) + " (" + ec.message() + ")";
        return false;
    }
    state_->Accept();
    return true;
}

int FrontDoor::Port() const {
    asio::error_code ec;
    const auto endpoint = state_->acceptor.local_endpoint(ec);
    return ec ? -1 : endpoint.port();
}

void FrontDoor::Run() {
    while (true) {
        try {
            state_->io.run();
            return;
        } catch (const std::exception& e) {
            state_->log.Write(2, std::string("kel-host: the front door caught: ") + e.what());
        }
    }
}

void FrontDoor::Stop() {
    State& state = *state_;
    if (state.stopping.exchange(true)) {
        return;
    }
    state.bus.CloseListeners();
    asio::post(state.io, [&state] {
        asio::error_code ignored;
        state.acceptor.close(ignored);
        state.acceptRetry.cancel();
        const auto connections = state.connections;  // Shutdown may erase from the set
        for (const auto& connection : connections) {
            connection->Shutdown();
        }
    });
    // Requests in flight finish, and their answers are posted, before the pool goes.
    while (state.inFlight.load() > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    state.pool.join();
    // Then the answers go out; a client that does not take its answer is not waited for long.
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (state.open.load() > 0 && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    asio::post(state.io, [&state] {
        const auto connections = state.connections;
        for (const auto& connection : connections) {
            connection->Close();
        }
        state.work.reset();
        state.io.stop();
    });
}

}  // namespace Zarn::KelHost
