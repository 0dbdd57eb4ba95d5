#include "runtime/host/outgoing_request.h"

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "runtime/binding/host_value_conversion.h"
#include "runtime/formats/json_reader.h"
#include "runtime/support/named_template.h"

namespace Zarn::Runtime {

namespace {

// The host's size hint is outside input: never reserve more than this ahead.
constexpr std::uint64_t kMaxReserve = 16u * 1024u * 1024u;

// NamedTemplate swaps the names for numbers, then FormatTextArgs fills them by position. Callers
// list the arguments in the order of the names: method, url, error for kErrorResponse.
std::string NamedMessage(const char* tmpl, std::initializer_list<FormatArg> args) {
    FieldMap fields;
    const std::string numbered = NamedTemplate(tmpl, args.begin(), args.size(), fields);
    return FormatTextArgs(numbered, args.begin(), args.size());
}

std::string_view MethodText(HttpMethod method) {
    return HttpMethodName(method);
}

// The request and the failure texts both use this mapped method, so they agree: a code outside
// 1..8, such as 9, becomes 0 in both.
HttpMethod PassedMethod(HttpMethod method) {
    return HttpMethodFromCode(static_cast<std::uint32_t>(method));
}

void ReleaseResponse(HostResponse& response) {
    if (response.release != nullptr) {
        // Copied out first because the host's function receives this same record and may overwrite
        // the pointer.
        ReleaseResponseFn release = response.release;
        release(&response);
    }
}

// A stream that came with an answer nobody reads is still ours to release.
void DropStream(HostResponse& response) {
    ResponseStream unused = ResponseStream::TakeFrom(response);
}

// The reading loop shared by ReadAllBytes and the streamed JSON answer.
// Returns false when a read failed; `bytes` holds what came before.
bool ReadWhole(RuntimeCore& core, ResponseStream& stream, ByteVector& bytes) {
    std::uint8_t buffer[kStreamReadSize];
    for (;;) {
        std::uint32_t size = kStreamReadSize;
        std::uint8_t more = 1;
        if (!stream.Read(buffer, size, more)) {
            return false;
        }
        size = std::min(size, kStreamReadSize);  // never trust a count past the buffer
        bytes.insert(bytes.end(), buffer, buffer + size);
        if (more == 0) {
            return true;
        }
        // A full buffer suggests more is ready, so the loop reads on at once. After a short read,
        // say 100 of 4096 bytes or none, the stream is still filling, and without the yield this
        // loop would spin.
        if (size < kStreamReadSize) {
            YieldToHost(core);
        }
    }
}

}  // namespace

void YieldToHost(RuntimeCore& core) {
    core.BeginWait(kYieldWaitLabel, 0);
    core.Yield();
    core.EndWait();
}

// Callers must pass a zeroed `response`: with no host attached nothing is written to it, yet they
// still run their clean-up on it.
CallResult Exchange(RuntimeCore& core, HostResponse& response, HttpMethod method,
                    const std::string& path, const HostNamedArgument* arguments,
                    std::uint32_t argumentCount) {
    CallResult call;
    const HttpMethod passed = PassedMethod(method);
    if (!core.HostAttached()) {
        call.Fail(NamedMessage(OutgoingMessages::kNoHost, {MethodText(passed), path}));
        return call;
    }
    HostRequest request{};
    request.method = static_cast<std::uint32_t>(passed);
    request.path = path.c_str();
    // Pointer and count go together: a null pointer with a count of 1 is sent as null and 0.
    request.namedArguments = argumentCount == 0 ? nullptr : arguments;
    request.namedArgumentCount = arguments == nullptr ? 0 : argumentCount;
    request.handle = core.Handle();
    core.SendRequest(&response, &request);
    // Only an error text makes the call fail; SendRequest's return value is not looked at. The
    // text belongs to the response, so it is formatted into the result before the caller releases
    // that.
    if (response.errorText != nullptr) {
        call.Fail(NamedMessage(OutgoingMessages::kErrorResponse,
                               {MethodText(passed), path, std::string_view(response.errorText)}),
                  response.status);
    }
    return call;
}

CallResult Call(RuntimeCore& core, HttpMethod method, const std::string& path) {
    HostResponse response{};
    CallResult call = Exchange(core, response, method, path, nullptr, 0);
    DropStream(response);
    ReleaseResponse(response);
    return call;
}

CallResult CallWithValueBody(RuntimeCore& core, HttpMethod method, const std::string& path,
                             const ValueResult& body) {
    if (!body.Ok()) {
        CallResult call;
        call.Fail(NamedMessage(OutgoingMessages::kNotSent,
                               {MethodText(PassedMethod(method)), path, body.ErrorText()}),
                  400);
        return call;
    }
    OwnedHostValue value;
    ToHostValue(body.GetValue(), value.Get(), core.Registry());
    HostNamedArgument entry{};
    entry.name = nullptr;
    entry.value = value.Get();
    HostResponse response{};
    CallResult call = Exchange(core, response, method, path, &entry, 1);
    DropStream(response);
    ReleaseResponse(response);
    return call;
}

StreamCallResult CallForStream(RuntimeCore& core, HttpMethod method, const std::string& path) {
    HostResponse response{};
    StreamCallResult out{Exchange(core, response, method, path, nullptr, 0), {}};
    if (out.call.Ok() && response.streamRead == nullptr) {
        out.call.Fail(NamedMessage(OutgoingMessages::kNotAStream, {path}));
    }
    // Taken on failure too: `stream` then stays in this function and releases the host's stream
    // when it goes.
    ResponseStream stream = ResponseStream::TakeFrom(response);
    if (out.call.Ok()) {
        out.stream = std::move(stream);
    }
    ReleaseResponse(response);
    return out;
}

CallResult CallForValue(RuntimeCore& core, HttpMethod method, const std::string& path) {
    HostResponse response{};
    CallResult call = Exchange(core, response, method, path, nullptr, 0);
    const std::string_view methodText = MethodText(PassedMethod(method));
    if (!call.Ok()) {
        DropStream(response);
        ReleaseResponse(response);
        return call;
    }
    if (response.streamRead != nullptr) {
        const std::uint64_t hint = response.streamSize & 0xFFFFFFFFu;
        ResponseStream stream = ResponseStream::TakeFrom(response);
        ByteVector bytes;
        bytes.reserve(static_cast<std::size_t>(std::min(hint, kMaxReserve)));
        const bool complete = ReadWhole(core, stream, bytes);
        stream.Reset();
        if (!complete) {
            call.Fail(NamedMessage(OutgoingMessages::kStreamedResponse,
                                   {methodText, path, OutgoingMessages::kStreamReadError}));
        } else {
            ValueResult parsed =
                ReadJson(std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
            if (!parsed.Ok()) {
                call.Fail(NamedMessage(OutgoingMessages::kStreamedResponse,
                                       {methodText, path, parsed.ErrorText()}));
            } else {
                call.result.GetValue() = std::move(parsed.GetValue());
            }
        }
    } else {
        std::string message;
        if (!FromHostValue(response.result, call.result.GetValue(), "<result>", nullptr,
                           &message)) {
            call.Fail(
                NamedMessage(OutgoingMessages::kConvertResponse, {methodText, path, message}));
        }
    }
    ReleaseResponse(response);
    return call;
}

void FailConversion(CallResult& call, HttpMethod method, const std::string& path,
                    std::string_view error) {
    call.Fail(NamedMessage(OutgoingMessages::kConvertResponse,
                           {MethodText(PassedMethod(method)), path, error}));
}

CallResult ReadAllBytes(RuntimeCore& core, ResponseStream& stream) {
    CallResult call;
    ByteVector bytes;
    if (stream.Size() != 0) {
        bytes.reserve(static_cast<std::size_t>(std::min(stream.Size(), kMaxReserve)));
    }
    if (!ReadWhole(core, stream, bytes)) {
        call.Fail(
            NamedMessage(OutgoingMessages::kReadError, {static_cast<std::uint64_t>(bytes.size())}));
        return call;
    }
    call.result.GetValue().SetBlob(std::move(bytes));
    return call;
}

CallResult ReadAllText(RuntimeCore& core, ResponseStream& stream) {
    CallResult call = ReadAllBytes(core, stream);
    if (!call.Ok()) {
        return call;
    }
    Value& value = call.result.GetValue();
    const ByteVector* bytes = value.GetBlob();
    std::string text =
        bytes == nullptr ? std::string()
                         : std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    value.SetString(text);
    return call;
}

}  // namespace Zarn::Runtime
