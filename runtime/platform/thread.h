#pragma once
#include <cstdint>

namespace Zarn::Platform {

// The calling thread's identifier as the system numbers threads.
std::uint32_t CurrentThreadId() noexcept;

}  // namespace Zarn::Platform
