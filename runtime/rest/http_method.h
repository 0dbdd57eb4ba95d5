#pragma once
// The names and the received codes of request methods.
#include <cstdint>
#include <string_view>

#include "runtime/abi/http_method_code.h"

namespace Zarn::Runtime {

// "DELETE" ... "PUT" for codes 1..7; the empty text for None, Custom and any
// code outside the enumeration.
[[nodiscard]] std::string_view HttpMethodName(HttpMethod method) noexcept;

// A code as received from the host: anything outside 1..8 becomes None.
[[nodiscard]] HttpMethod HttpMethodFromCode(std::uint32_t code) noexcept;

}  // namespace Zarn::Runtime
