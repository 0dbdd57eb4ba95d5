#pragma once
// A small host for the end-to-end tests. It implements every HostFunctions
// entry, records each call with copies of what the plug-in passed (the
// plug-in's records are only valid during the call), answers requests with
// whatever a test configured per method and path, and counts the release
// operations the plug-in calls on what the host handed out.
//
//   TestHost host;
//   host.SetAnswer(HttpMethod::Get, "/data-store/v1/install-settings/globals",
//                  Answer::Value(TestValue::Structure({{"region", TestValue::String("EU")}})));
//   plugin.Start(host);
//   EXPECT_EQ(host.Requests().at(0).path, "/data-store/v1/install-settings/globals");
//   EXPECT_EQ(host.Counts().responsesReleased, host.Counts().responsesGiven);
//
// Fault injection: FailRequest(n, kind) makes the n-th SendRequest after the
// call (1 is the next one) fail once, whatever was configured for it:
//
//   host.FailRequest(3, Fault::ReadFailure);
//   plugin.Start(host);                      // the 3rd request's stream fails
//   EXPECT_TRUE(host.FaultInjected());
//
// Thread safety: every table is guarded by one mutex, and the host never
// holds it while it calls into the plug-in (Deliver, answer functions), so
// the plug-in may call back into the host from anywhere.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/http_method_code.h"
#include "test_value.h"

namespace Zarn::TestSupport {

using Runtime::DeliverEventFn;
using Runtime::HostConnection;
using Runtime::HostFunctions;
using Runtime::HostRequest;
using Runtime::HostResponse;
using Runtime::HttpMethod;

// One read of a streamed answer. Bytes longer than the reader's buffer are
// delivered over several reads; `more` is reported once the piece is used up.
struct StreamPiece {
    std::string bytes;
    bool more = true;
    bool fail = false;  // the read returns 0 and delivers nothing
};

struct Answer {
    TestValue value;  // the result HostValue (ignored for streams)
    std::optional<std::string> error;
    std::uint32_t status = 0;
    bool stream = false;
    std::vector<StreamPiece> pieces;
    std::uint64_t streamSize = 0;  // the size hint

    static Answer Value(TestValue value, std::uint32_t status = 0);
    static Answer Error(std::string text, std::uint32_t status);
    // A stream whose size hint defaults to the sum of the pieces.
    static Answer Stream(std::vector<StreamPiece> pieces, std::optional<std::uint64_t> size = {});
    // The whole text in one piece, then the end.
    static Answer StreamText(std::string_view text);
};

// Error: the configured answer is not consulted (a write stores nothing); the
// answer is the error text "Injected fault in request <n>" with status 503.
// ReadFailure: the configured answer, but when it is a stream its
// first read fails and delivers nothing; an answer that is no stream is left
// alone (FaultInjected() stays false).
enum class Fault { Error, ReadFailure };

struct RecordedArgument {
    std::optional<std::string> name;  // none for a positional entry
    TestValue value;
};

struct RecordedRequest {
    HostRequest raw{};  // the record as passed; its pointers are dead after the call
    bool responseWasZeroed = false;
    HttpMethod method = HttpMethod::None;
    std::string path;
    std::vector<RecordedArgument> arguments;
};

struct RecordedEvent {
    std::string name;
    TestValue payload;
    std::uint32_t word = 0;
    void* context = nullptr;
};

struct Subscription {
    std::string name;
    std::uint32_t handle = 0;
    DeliverEventFn callback = nullptr;
    void* context = nullptr;
    std::uint32_t flags = 0;
};

struct Unsubscription {
    std::string name;
    std::uint32_t handle = 0;
};

struct LogLine {
    std::int32_t level = 0;
    std::string message;
};

struct StreamRead {
    std::uint32_t capacity = 0;
    std::uint32_t delivered = 0;
    bool more = false;
    bool ok = false;
};

struct ReleaseCounts {
    int responsesGiven = 0;
    int responsesReleased = 0;
    int streamsGiven = 0;
    int streamsReleased = 0;
    int repeatedReleases = 0;  // second release of a response or stream, or read after release
    int unusedEntryCalls = 0;  // calls of the two entries nobody may call
};

class TestHost {
public:
    using Responder = std::function<Answer(const RecordedRequest&)>;

    explicit TestHost(std::uint32_t handle = 0x5EED1234u);
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    const HostConnection* Connection() const { return &connection_; }
    HostFunctions* Functions() { return &self_.functions; }
    std::uint32_t Handle() const { return connection_.handle; }

    // Answers, per method code and exact path (query included). A request
    // without one gets the error "Test host has no answer for <method> <path>"
    // with status 404.
    void SetAnswer(HttpMethod method, const std::string& path, Answer answer);
    void SetResponder(HttpMethod method, const std::string& path, Responder responder);

    // Arms one fault for the n-th request from now on, replacing any armed
    // one and restarting the count; n <= 0 disarms.
    void FailRequest(int n, Fault kind);
    // True once the armed fault has changed an answer.
    bool FaultInjected() const;

    // Calls the callback of the latest subscription of the name that is still
    // active, with a payload built by the host and released afterwards.
    // Returns false when nobody is subscribed.
    bool Deliver(std::string_view name, const TestValue& payload, std::uint32_t word = 0);
    bool IsSubscribed(std::string_view name) const;

    // Copies of the records, in call order.
    std::vector<RecordedRequest> Requests() const;
    std::vector<RecordedEvent> SentEvents() const;
    std::vector<Subscription> Subscriptions() const;
    std::vector<Unsubscription> Unsubscriptions() const;
    std::vector<LogLine> LogLines() const;
    std::vector<StreamRead> StreamReads() const;
    // Every call in order, one short line each: "SendRequest GET /x",
    // "Yield", "BeginWait Wait: yield 0", "EndWait", "Read 4096 -> 10 more=1",
    // "SendEvent OnX", "Subscribe OnX flags=1", "Unsubscribe OnX", "WriteLog 2 text".
    std::vector<std::string> Trace() const;
    ReleaseCounts Counts() const;
    int YieldCount() const;

    // Forgets the recorded calls (answers and subscriptions stay).
    void ClearRecords();
    // Also writes every log line to standard error as "<level> <message>",
    // for death tests, whose only witness is what the process wrote.
    void EchoLogToStandardError(bool echo) { echoLog_ = echo; }

private:
    struct Self {
        HostFunctions functions;  // first: the plug-in passes its address back
        TestHost* host;
    };
    struct ResponseBlock;
    struct StreamBlock;

    static TestHost& From(HostFunctions* self);
    static std::int32_t SendRequest(HostFunctions* self, HostResponse* response,
                                    const HostRequest* request);
    static std::int32_t Unused1(HostFunctions* self, std::uint32_t, std::uint32_t);
    static std::int32_t SendEvent(HostFunctions* self, const Runtime::HostEvent* event);
    static std::int32_t Subscribe(HostFunctions* self, const char* name, std::uint32_t handle,
                                  DeliverEventFn callback, void* context, std::uint32_t flags);
    static std::int32_t Unsubscribe(HostFunctions* self, const char* name, std::uint32_t handle);
    static std::int32_t Unused5(HostFunctions* self, std::uint32_t, std::uint32_t, std::uint32_t,
                                std::uint64_t, std::uint32_t);
    static std::int32_t Yield(HostFunctions* self);
    static std::int32_t BeginWait(HostFunctions* self, const char* label, std::uint32_t zero);
    static std::int32_t EndWait(HostFunctions* self);
    static std::int32_t WriteLog(HostFunctions* self, std::int32_t level, const char* message);
    static void ReleaseResponse(HostResponse* response);
    static std::uint8_t ReadStream(void* stream, std::uint8_t* buffer, std::uint32_t* size,
                                   std::uint8_t* more);
    static void ReleaseStream(void* stream);

    void Note(std::string line);  // mutex held by the caller

    Self self_{};
    HostConnection connection_{};

    mutable std::mutex mutex_;
    std::map<std::pair<HttpMethod, std::string>, Responder> answers_;
    std::map<std::string, Subscription, std::less<>> active_;
    std::vector<RecordedRequest> requests_;
    std::vector<RecordedEvent> events_;
    std::vector<Subscription> subscriptions_;
    std::vector<Unsubscription> unsubscriptions_;
    std::vector<LogLine> logLines_;
    std::vector<StreamRead> reads_;
    std::vector<std::string> trace_;
    std::vector<ResponseBlock*> responseBlocks_;
    std::vector<StreamBlock*> streamBlocks_;
    ReleaseCounts counts_;
    int yields_ = 0;
    int faultAt_ = 0;       // requests to go until the armed fault, 0 when none
    int faultRequest_ = 0;  // the n it was armed with, for the error text
    Fault faultKind_ = Fault::Error;
    bool faultInjected_ = false;
    std::atomic<bool> echoLog_{false};
};

// "GET", "POST", ... for method codes 1..8 as the tests spell them; "?" else.
const char* MethodName(HttpMethod method);

// The method as the records carry it.
constexpr std::uint32_t Code(HttpMethod method) {
    return static_cast<std::uint32_t>(method);
}

}  // namespace Zarn::TestSupport
