#pragma once
#include <cstdint>

namespace Zarn::Runtime {

// One immutable record per native type, never freed; compared by id.
struct TypeId {
    std::uint32_t id;
};

inline constexpr std::uint32_t kVoidTypeIdValue = 0x1BE7EF8E;

}  // namespace Zarn::Runtime
