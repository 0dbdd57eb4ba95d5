/*
 * Translates between the method enumeration and its two outside forms, the upper-case text and the
 * host's numeric code, without allocating or throwing.
 */
#include "runtime/rest/http_method.h"

namespace Zarn::Runtime {

std::string_view HttpMethodName(HttpMethod method) noexcept {
    switch (method) {
        case HttpMethod::Delete:
            return "DELETE";
        case HttpMethod::Get:
            return "GET";
        case HttpMethod::Head:
            return "HEAD";
        case HttpMethod::Options:
            return "OPTIONS";
        case HttpMethod::Patch:
            return "PATCH";
        case HttpMethod::Post:
            return "POST";
        case HttpMethod::Put:
            return "PUT";
        case HttpMethod::None:
        case HttpMethod::Custom:
            break;
    }
    return {};
}

HttpMethod HttpMethodFromCode(std::uint32_t code) noexcept {
    // Relies on the enumerators running without gaps from Delete to Custom; with 1 and 8 as the
    // ends, 0 and 9 both give None.
    if (code >= static_cast<std::uint32_t>(HttpMethod::Delete) &&
        code <= static_cast<std::uint32_t>(HttpMethod::Custom)) {
        return static_cast<HttpMethod>(code);
    }
    return HttpMethod::None;
}

}  // namespace Zarn::Runtime
