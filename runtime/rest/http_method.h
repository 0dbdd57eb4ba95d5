#pragma once
// Request methods as the host codes them. Code 0 accepts every method on a
// route; code 8 names the method in a separate text.
#include <cstdint>
#include <string_view>

namespace Zarn::Runtime {

enum class HttpMethod : std::uint32_t {
    None = 0,
    Delete = 1,
    Get = 2,
    Head = 3,
    Options = 4,
    Patch = 5,
    Post = 6,
    Put = 7,
    Custom = 8,
};

// "DELETE" ... "PUT" for codes 1..7; the empty text for None, Custom and any
// code outside the enumeration.
[[nodiscard]] std::string_view HttpMethodName(HttpMethod method) noexcept;

// A code as received from the host: anything outside 1..8 becomes None.
[[nodiscard]] HttpMethod HttpMethodFromCode(std::uint32_t code) noexcept;

}  // namespace Zarn::Runtime
