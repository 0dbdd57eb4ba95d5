#include "test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Zarn::TestSupport {

using Runtime::HostEvent;

const char* MethodName(HttpMethod method) {
    static const char* const kNames[] = {"?",     "DELETE", "GET", "HEAD",  "OPTIONS",
                                         "PATCH", "POST",   "PUT", "CUSTOM"};
    const std::uint32_t code = Code(method);
    return code <= 8 ? kNames[code] : "?";
}

Answer Answer::Value(TestValue value, std::uint32_t status) {
    Answer answer;
    answer.value = std::move(value);
    answer.status = status;
    return answer;
}

Answer Answer::Error(std::string text, std::uint32_t status) {
    Answer answer;
    answer.error = std::move(text);
    answer.status = status;
    return answer;
}

// The optional size changes only what is announced, not what is delivered, so a test can make the
// two disagree. Without it, pieces of 3 and 5 bytes announce 8.
Answer Answer::Stream(std::vector<StreamPiece> pieces, std::optional<std::uint64_t> size) {
    Answer answer;
    answer.stream = true;
    std::uint64_t total = 0;
    for (const auto& piece : pieces) {
        total += piece.bytes.size();
    }
    // Moved only after the sum above, which still needs the bytes.
    answer.pieces = std::move(pieces);
    answer.streamSize = size.value_or(total);
    return answer;
}

Answer Answer::StreamText(std::string_view text) {
    // The false means that nothing follows, so the read that empties this piece also reports the
    // end.
    return Stream({StreamPiece{std::string(text), false}});
}

// What the host handed out with one response or stream. The host keeps
// every block until it is destroyed, so that a second release (or a read
// after release) is counted instead of touching freed memory.
struct TestHost::ResponseBlock {
    // The release callback gets only the response, so the block has to lead back to the host.
    TestHost* host;
    bool released = false;
};

struct TestHost::StreamBlock {
    TestHost* host;
    std::vector<StreamPiece> pieces;
    // The read position: the index of the current piece and the bytes of it already delivered. A
    // short buffer moves only the offset.
    std::size_t next = 0;
    std::size_t offsetInPiece = 0;
    bool released = false;
};

namespace {

bool AllZero(const void* bytes, std::size_t size) {
    const auto* p = static_cast<const unsigned char*>(bytes);
    return std::all_of(p, p + size, [](unsigned char b) { return b == 0; });
}

}  // namespace

TestHost::TestHost(std::uint32_t handle) {
    auto& f = self_.functions;
    f.SendRequest = &TestHost::SendRequest;
    f.Unused1 = &TestHost::Unused1;
    f.SendEvent = &TestHost::SendEvent;
    f.SubscribeEvent = &TestHost::Subscribe;
    f.UnsubscribeEvent = &TestHost::Unsubscribe;
    f.Unused5 = &TestHost::Unused5;
    f.Yield = &TestHost::Yield;
    f.BeginWait = &TestHost::BeginWait;
    f.EndWait = &TestHost::EndWait;
    f.WriteLog = &TestHost::WriteLog;
    // The connection hands out a pointer into self_, and this back pointer lets From get from
    // there to the object.
    self_.host = this;
    connection_.functions = &self_.functions;
    connection_.handle = handle;
}

// The only place where blocks are deleted, whether or not they were released.
TestHost::~TestHost() {
    for (ResponseBlock* block : responseBlocks_) {
        delete block;
    }
    for (StreamBlock* block : streamBlocks_) {
        delete block;
    }
}

TestHost& TestHost::From(HostFunctions* self) {
    // Valid because the function table lies at the start of Self, so both have the same address.
    return *reinterpret_cast<Self*>(self)->host;
}

void TestHost::SetAnswer(HttpMethod method, const std::string& path, Answer answer) {
    SetResponder(method, path,
                 [answer = std::move(answer)](const RecordedRequest&) { return answer; });
}

void TestHost::SetResponder(HttpMethod method, const std::string& path, Responder responder) {
    std::lock_guard lock(mutex_);
    // A second registration for the same method and path replaces the first.
    answers_[{method, path}] = std::move(responder);
}

// Counts from this call on: with n = 3 two requests pass and the third is hit. Zero or a negative
// n disarms the fault.
void TestHost::FailRequest(int n, Fault kind) {
    std::lock_guard lock(mutex_);
    faultAt_ = n > 0 ? n : 0;
    // faultAt_ is counted down, so the original number is kept apart for the error text.
    faultRequest_ = faultAt_;
    faultKind_ = kind;
    faultInjected_ = false;
}

bool TestHost::FaultInjected() const {
    std::lock_guard lock(mutex_);
    return faultInjected_;
}

void TestHost::Note(std::string line) {
    trace_.push_back(std::move(line));
}

std::int32_t TestHost::SendRequest(HostFunctions* self, HostResponse* response,
                                   const HostRequest* request) {
    TestHost& host = From(self);
    RecordedRequest recorded;
    recorded.raw = *request;
    // Has to be checked before the response is cleared further down.
    recorded.responseWasZeroed = AllZero(response, sizeof(HostResponse));
    recorded.method = static_cast<HttpMethod>(request->method);
    recorded.path = request->path == nullptr ? "" : request->path;
    // A null array counts as no arguments, whatever the count says.
    for (std::uint32_t i = 0; request->namedArguments != nullptr && i < request->namedArgumentCount;
         ++i) {
        const auto& entry = request->namedArguments[i];
        RecordedArgument argument;
        const char* name = entry.name;
        // A null name leaves the optional empty, which marks the argument as positional.
        if (name != nullptr) {
            argument.name = name;
        }
        argument.value = TestValue::CopyOf(entry.value);
        recorded.arguments.push_back(std::move(argument));
    }

    Responder responder;
    std::optional<Fault> fault;
    int faultRequest = 0;
    {
        std::lock_guard lock(host.mutex_);
        // The first test keeps an unarmed counter at 0. Once the countdown reaches 0 the same test
        // stops it, so a fault fires once.
        if (host.faultAt_ > 0 && --host.faultAt_ == 0) {
            fault = host.faultKind_;
            faultRequest = host.faultRequest_;
        }
        // Recorded before an answer is chosen, so failed and unanswered requests show up in
        // Requests too.
        host.requests_.push_back(recorded);
        host.Note(std::string("SendRequest ") + MethodName(recorded.method) + " " + recorded.path);
        auto it = host.answers_.find({recorded.method, recorded.path});
        if (it != host.answers_.end()) {
            // Copied out so that it can run after the lock is gone. A responder may then register
            // another one, even for its own path.
            responder = it->second;
        }
    }
    // A request that fails with an error never reaches its responder: a
    // failed write stores nothing, a failed quit quits nothing.
    Answer answer =
        fault == Fault::Error
            ? Answer::Error("Injected fault in request " + std::to_string(faultRequest), 503)
        : responder ? responder(recorded)
                    : Answer::Error(std::string("Test host has no answer for ") +
                                        MethodName(recorded.method) + " " + recorded.path,
                                    404);
    // Only the pieces are swapped. The announced size stays, so the plug-in sees a normal stream
    // until its first read.
    if (fault == Fault::ReadFailure && answer.stream) {
        answer.pieces = {StreamPiece{"", true, true}};
    } else if (fault == Fault::ReadFailure) {
        fault.reset();  // a read failure needs a stream
    }
    // Set only for a fault still in place here: a read failure that met an answer without a stream
    // has used up its countdown but is not reported as injected.
    if (fault) {
        std::lock_guard lock(host.mutex_);
        host.faultInjected_ = true;
    }

    std::memset(response, 0, sizeof(HostResponse));
    response->status = answer.status;
    if (answer.error) {
        // Allocated with strdup because ReleaseResponse hands it to free.
        response->errorText = strdup(answer.error->c_str());
        response->failed = 1;
    } else if (!answer.stream) {
        // An error leaves the result zeroed; a built value is freed again by ReleaseResponse.
        response->result = BuildHostValue(answer.value);
    }
    if (answer.stream) {
        // The plug-in gets the bare pointer, while ownership goes to streamBlocks_ below.
        auto* stream = new StreamBlock{&host, std::move(answer.pieces)};
        response->streamRead = &TestHost::ReadStream;
        response->streamRelease = &TestHost::ReleaseStream;
        response->streamSize = answer.streamSize;
        response->stream = stream;
    }
    // The fields the plug-in does not read are the host's: the status text
    // slot carries the block that identifies this answer on release.
    auto* block = new ResponseBlock{&host};
    response->statusText = reinterpret_cast<char*>(block);
    response->release = &TestHost::ReleaseResponse;
    {
        // Both blocks are registered before the function returns, so they are on the host's lists
        // by the time the caller can release them.
        std::lock_guard lock(host.mutex_);
        host.responseBlocks_.push_back(block);
        ++host.counts_.responsesGiven;
        if (answer.stream) {
            host.streamBlocks_.push_back(static_cast<StreamBlock*>(response->stream));
            ++host.counts_.streamsGiven;
        }
    }
    // Also returned for an error answer: the failure travels in the response, not in the return
    // value.
    return 1;
}

void TestHost::ReleaseResponse(HostResponse* response) {
    auto* block = reinterpret_cast<ResponseBlock*>(response->statusText);
    TestHost& host = *block->host;
    std::lock_guard lock(host.mutex_);
    if (block->released) {
        ++host.counts_.repeatedReleases;
        host.Note("ReleaseResponse again");
        return;
    }
    // Set under the lock before anything is freed, so of two releases racing on different threads
    // only one frees.
    block->released = true;
    free(response->errorText);
    FreeHostValue(response->result);
    // The stream (if any) outlives the response; only its own release ends
    // it. The block pointer stays so that a second release is recognised.
    response->errorText = nullptr;
    response->failed = 0;
    ++host.counts_.responsesReleased;
    host.Note("ReleaseResponse");
}

std::uint8_t TestHost::ReadStream(void* stream, std::uint8_t* buffer, std::uint32_t* size,
                                  std::uint8_t* more) {
    auto* block = static_cast<StreamBlock*>(stream);
    TestHost& host = *block->host;
    std::lock_guard lock(host.mutex_);
    // Such a read is counted with the repeated releases and fails. The block itself still exists,
    // so looking at the flag is valid.
    if (block->released) {
        ++host.counts_.repeatedReleases;
        host.Note("Read after release");
        return 0;
    }
    // The size goes both ways: the buffer's capacity comes in and the delivered count goes out, so
    // it is saved before it is overwritten.
    const std::uint32_t capacity = *size;
    StreamRead read;
    read.capacity = capacity;
    // Reading past the last piece succeeds with 0 bytes and nothing more to come.
    if (block->next >= block->pieces.size()) {
        *size = 0;
        *more = 0;
        read.ok = true;
    } else {
        const StreamPiece& piece = block->pieces[block->next];
        if (piece.fail) {
            // The failing piece is used up, so a further read goes on with the piece after it, or
            // reaches the end.
            ++block->next;
            *size = 0;
            read.ok = false;
        } else {
            const std::size_t left = piece.bytes.size() - block->offsetInPiece;
            const std::size_t count = std::min<std::size_t>(left, capacity);
            std::memcpy(buffer, piece.bytes.data() + block->offsetInPiece, count);
            *size = static_cast<std::uint32_t>(count);
            // A 10-byte piece read with a capacity of 4 delivers 4, 4 and 2. The first two reads
            // report more; the third empties the piece, passes on the piece's own flag and moves
            // to the next. An exact fit counts as emptied, and an empty piece is a successful read
            // of 0 bytes.
            if (count == left) {
                *more = piece.more ? 1 : 0;
                ++block->next;
                block->offsetInPiece = 0;
            } else {
                *more = 1;
                block->offsetInPiece += count;
            }
            read.ok = true;
        }
    }
    read.delivered = *size;
    read.more = *more != 0;
    host.reads_.push_back(read);
    host.Note("Read " + std::to_string(capacity) + " -> " +
              (read.ok ? std::to_string(read.delivered) + " more=" + (read.more ? "1" : "0")
                       : std::string("failed")));
    return read.ok ? 1 : 0;
}

void TestHost::ReleaseStream(void* stream) {
    auto* block = static_cast<StreamBlock*>(stream);
    TestHost& host = *block->host;
    std::lock_guard lock(host.mutex_);
    if (block->released) {
        ++host.counts_.repeatedReleases;
        host.Note("ReleaseStream again");
        return;
    }
    block->released = true;
    // Only the bytes go. The block stays until the host is destroyed, so the flag can still be
    // read on a late call.
    block->pieces.clear();
    ++host.counts_.streamsReleased;
    host.Note("ReleaseStream");
}

std::int32_t TestHost::Unused1(HostFunctions* self, std::uint32_t, std::uint32_t) {
    TestHost& host = From(self);
    std::lock_guard lock(host.mutex_);
    // Counted so that a test can tell whether the plug-in touched an entry it has no use for.
    ++host.counts_.unusedEntryCalls;
    host.Note("Unused1");
    return 0;
}

std::int32_t TestHost::Unused5(HostFunctions* self, std::uint32_t, std::uint32_t, std::uint32_t,
                               std::uint64_t, std::uint32_t) {
    TestHost& host = From(self);
    std::lock_guard lock(host.mutex_);
    ++host.counts_.unusedEntryCalls;
    host.Note("Unused5");
    return 0;
}

std::int32_t TestHost::SendEvent(HostFunctions* self, const HostEvent* event) {
    TestHost& host = From(self);
    RecordedEvent recorded;
    recorded.name = event->name == nullptr ? "" : event->name;
    // A deep record is made at once, so a test can inspect the event after the plug-in has let go
    // of its own.
    recorded.payload = TestValue::CopyOf(event->payload);
    recorded.word = event->word;
    recorded.context = event->context;
    std::lock_guard lock(host.mutex_);
    // Noted first, because the next line moves the name away.
    host.Note("SendEvent " + recorded.name);
    host.events_.push_back(std::move(recorded));
    return 1;
}

std::int32_t TestHost::Subscribe(HostFunctions* self, const char* name, std::uint32_t handle,
                                 DeliverEventFn callback, void* context, std::uint32_t flags) {
    TestHost& host = From(self);
    Subscription subscription{name == nullptr ? "" : name, handle, callback, context, flags};
    std::lock_guard lock(host.mutex_);
    host.Note("Subscribe " + subscription.name + " flags=" + std::to_string(flags));
    // One active subscription per name: a second one takes the place of the first, while
    // subscriptions_ keeps both. The copy has to come before the move below.
    host.active_[subscription.name] = subscription;
    host.subscriptions_.push_back(std::move(subscription));
    return 1;
}

std::int32_t TestHost::Unsubscribe(HostFunctions* self, const char* name, std::uint32_t handle) {
    TestHost& host = From(self);
    Unsubscription unsubscription{name == nullptr ? "" : name, handle};
    std::lock_guard lock(host.mutex_);
    host.Note("Unsubscribe " + unsubscription.name);
    // Matches by name alone; the handle is only recorded. An unknown name erases nothing and still
    // answers 1.
    host.active_.erase(unsubscription.name);
    host.unsubscriptions_.push_back(std::move(unsubscription));
    return 1;
}

std::int32_t TestHost::Yield(HostFunctions* self) {
    TestHost& host = From(self);
    std::lock_guard lock(host.mutex_);
    ++host.yields_;
    host.Note("Yield");
    return 1;
}

std::int32_t TestHost::BeginWait(HostFunctions* self, const char* label, std::uint32_t zero) {
    TestHost& host = From(self);
    std::lock_guard lock(host.mutex_);
    // The last argument goes into the trace as well, so a value other than 0 would be visible
    // there.
    host.Note(std::string("BeginWait ") + (label == nullptr ? "<null>" : label) + " " +
              std::to_string(zero));
    return 1;
}

std::int32_t TestHost::EndWait(HostFunctions* self) {
    TestHost& host = From(self);
    std::lock_guard lock(host.mutex_);
    host.Note("EndWait");
    return 1;
}

std::int32_t TestHost::WriteLog(HostFunctions* self, std::int32_t level, const char* message) {
    TestHost& host = From(self);
    LogLine line{level, message == nullptr ? "" : message};
    if (host.echoLog_) {
        std::fprintf(stderr, "%d %s\n", static_cast<int>(level), line.message.c_str());
        // Flushed at once so that the line is out even if the process ends right afterwards.
        std::fflush(stderr);
    }
    std::lock_guard lock(host.mutex_);
    host.Note("WriteLog " + std::to_string(level) + " " + line.message);
    host.logLines_.push_back(std::move(line));
    return 1;
}

// Calls the plug-in's callback on the calling thread and returns after it has finished. False
// means that nobody is subscribed to the name or that the callback is null; the payload is not
// built then.
bool TestHost::Deliver(std::string_view name, const TestValue& payload, std::uint32_t word) {
    Subscription target;
    {
        std::lock_guard lock(mutex_);
        auto it = active_.find(name);
        if (it == active_.end() || it->second.callback == nullptr) {
            return false;
        }
        // A copy, since the callback runs without the lock and may unsubscribe, which erases the
        // map entry.
        target = it->second;
        Note("Deliver " + target.name);
    }
    HostEvent event{};
    event.name = target.name.c_str();
    event.payload = BuildHostValue(payload);
    event.word = word;
    event.context = target.context;
    target.callback(&event);
    // The payload lives only for the length of the callback, so a subscriber has to copy what it
    // wants to keep.
    FreeHostValue(event.payload);
    return true;
}

bool TestHost::IsSubscribed(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return active_.find(name) != active_.end();
}

// Returns a copy taken under the lock, as the other getters below do, so a test can walk it while
// further calls arrive.
std::vector<RecordedRequest> TestHost::Requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedEvent> TestHost::SentEvents() const {
    std::lock_guard lock(mutex_);
    return events_;
}

std::vector<Subscription> TestHost::Subscriptions() const {
    std::lock_guard lock(mutex_);
    return subscriptions_;
}

std::vector<Unsubscription> TestHost::Unsubscriptions() const {
    std::lock_guard lock(mutex_);
    return unsubscriptions_;
}

std::vector<LogLine> TestHost::LogLines() const {
    std::lock_guard lock(mutex_);
    return logLines_;
}

std::vector<StreamRead> TestHost::StreamReads() const {
    std::lock_guard lock(mutex_);
    return reads_;
}

std::vector<std::string> TestHost::Trace() const {
    std::lock_guard lock(mutex_);
    return trace_;
}

ReleaseCounts TestHost::Counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

int TestHost::YieldCount() const {
    std::lock_guard lock(mutex_);
    return yields_;
}

// Empties the call records only. Answers, active subscriptions, an armed fault and the release
// counts stay, so Deliver still works afterwards and blocks handed out earlier still balance when
// they are released.
void TestHost::ClearRecords() {
    std::lock_guard lock(mutex_);
    requests_.clear();
    events_.clear();
    subscriptions_.clear();
    unsubscriptions_.clear();
    logLines_.clear();
    reads_.clear();
    trace_.clear();
    yields_ = 0;
}

}  // namespace Zarn::TestSupport
