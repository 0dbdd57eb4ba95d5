#pragma once
// Calls to other plug-ins' REST endpoints through the host. Every call is
// synchronous on the calling thread and keeps no shared state. Each one
// calls the release operation of the host's response exactly once when it
// received one, and the release operation of a stream exactly once (a
// ResponseStream does that when it goes).
//
//   CallResult quit = Call(plugin, HttpMethod::Post, "/process-control/v1/process/quit");
//   StreamCallResult asset = CallForStream(plugin, HttpMethod::Get, path);
//   if (asset.call.Ok()) { CallResult text = ReadAllText(plugin, asset.stream); }
//   Value settings;
//   CallResult read = CallForValue(plugin, HttpMethod::Get, path, settings);
//
// Failure texts name the method, the url and the cause; see the messages
// below. Status 0 means the status was not set.
#include <cstdint>
#include <string>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/binding/native_conversion.h"
#include "runtime/binding/value.h"
#include "runtime/host/response_stream.h"
#include "runtime/host/runtime_core.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/http_method.h"

namespace Zarn::Runtime {

namespace OutgoingMessages {
inline constexpr const char* kErrorResponse = "Error response for {method} {url}: {error}";
inline constexpr const char* kNotSent =
    "Request not sent: Error converting parameters for {method} {url}: {error}";
inline constexpr const char* kNotAStream =
    "Stream response was requested but the response wasn't a stream for {url}";
inline constexpr const char* kReadError = "Stream read error at offset {offset}";
inline constexpr const char* kStreamReadError = "Stream read error";
inline constexpr const char* kStreamedResponse =
    "Error reading streamed response for {method} {url}: {error}";
inline constexpr const char* kConvertResponse =
    "Error converting response for {method} {url}: {error}";
// Before Start there is no host to send to.
inline constexpr const char* kNoHost = "Request not sent: no host connection for {method} {url}";
}  // namespace OutgoingMessages

inline constexpr std::uint32_t kStreamReadSize = 4096;
inline constexpr const char* kYieldWaitLabel = "Wait: yield";

// A call whose answer is a stream; `stream` is set when `call` succeeded.
struct [[nodiscard]] StreamCallResult {
    CallResult call;
    ResponseStream stream;
};

// Fills the request (method codes 1..8 pass, others become 0; the plug-in's
// handle at its place) and sends it; an error text in the response makes the
// result fail with its status. Does not release the response.
[[nodiscard]] CallResult Exchange(RuntimeCore& core, HostResponse& response, HttpMethod method,
                                  const std::string& path, const HostNamedArgument* arguments,
                                  std::uint32_t argumentCount);

// No body; the answer's value is dropped.
[[nodiscard]] CallResult Call(RuntimeCore& core, HttpMethod method, const std::string& path);

// The body as one positional argument; the answer's value is dropped. A
// body that does not convert is not sent (status 400).
[[nodiscard]] CallResult CallWithValueBody(RuntimeCore& core, HttpMethod method,
                                           const std::string& path, const ValueResult& body);

template <typename Body>
[[nodiscard]] CallResult CallWithBody(RuntimeCore& core, HttpMethod method, const std::string& path,
                                      const Body& body) {
    if (core.Registry() == nullptr) {
        ValueResult none;
        none.Fail("no registry");
        return CallWithValueBody(core, method, path, none);
    }
    return CallWithValueBody(core, method, path, ToValue(*core.Registry(), body));
}

[[nodiscard]] StreamCallResult CallForStream(RuntimeCore& core, HttpMethod method,
                                             const std::string& path);

// The answer as a Value: a streamed answer is read whole and parsed as JSON,
// otherwise the result record is converted.
[[nodiscard]] CallResult CallForValue(RuntimeCore& core, HttpMethod method,
                                      const std::string& path);

// The same, converted into `answer` through the registry.
template <typename Answer>
[[nodiscard]] CallResult CallForValue(RuntimeCore& core, HttpMethod method, const std::string& path,
                                      Answer& answer);

// Reads until the stream ends, yielding to the host while it is still
// filling. The bytes come as a blob, the text as a string.
[[nodiscard]] CallResult ReadAllBytes(RuntimeCore& core, ResponseStream& stream);
[[nodiscard]] CallResult ReadAllText(RuntimeCore& core, ResponseStream& stream);

// Lets the host run between two reads of a stream that is still filling.
void YieldToHost(RuntimeCore& core);

// The failure of a converted answer, for the typed CallForValue.
void FailConversion(CallResult& call, HttpMethod method, const std::string& path,
                    std::string_view error);

template <typename Answer>
CallResult CallForValue(RuntimeCore& core, HttpMethod method, const std::string& path,
                        Answer& answer) {
    CallResult call = CallForValue(core, method, path);
    if (!call.Ok()) {
        return call;
    }
    if constexpr (std::is_same_v<Answer, Value>) {
        answer = std::move(call.result.GetValue());
    } else {
        if (core.Registry() == nullptr) {
            FailConversion(call, method, path, "no registry");
            return call;
        }
        ValueResult converted =
            FromValue(*core.Registry(), call.result.GetValue(), answer, "<result>");
        if (!converted.Ok()) {
            FailConversion(call, method, path, converted.ErrorText());
        }
    }
    return call;
}

}  // namespace Zarn::Runtime
