#pragma once
// The outcome of one call of a routed function: what the handler answered,
// or why it was not called, and the HTTP details that go with it.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

// A streamed response body. No handler of this plug-in answers with one; the
// slot exists so that the response writer has a single place to look.
struct ResponseBodyStream {};

using ResponseHeaders = std::map<std::string, std::string, std::less<>>;

struct [[nodiscard]] CallResult {
    ValueResult result;
    // 0 leaves the status to the host.
    std::uint32_t status = 0;
    std::string statusText;
    ResponseHeaders headers;
    std::optional<ResponseBodyStream> body;

    bool Ok() const noexcept { return result.Ok(); }
    std::string_view ErrorText() const noexcept { return result.ErrorText(); }
    void Fail(std::string_view message, std::uint32_t statusCode = 0) {
        result.Fail(message);
        status = statusCode;
    }
};

}  // namespace Zarn::Runtime
