#pragma once
// Where a request may supply one argument of a routed function. Code 3 has no
// meaning inside the plug-in: it only travels to the host unchanged, so it has
// no enumerator and nothing here produces it.
#include <cstdint>

namespace Zarn::Runtime {

enum class ArgumentLocation : std::uint32_t {
    Any = 0,
    Query = 1,
    Path = 2,
    Header = 4,
    Body = 5,
};

}  // namespace Zarn::Runtime
