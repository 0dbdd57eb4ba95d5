#pragma once
// Request methods as the host codes them in requests and route records. Code
// 0 accepts every method on a route; code 8 names the method in a separate
// text.
#include <cstdint>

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

}  // namespace Zarn::Runtime
