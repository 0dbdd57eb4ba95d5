#pragma once
#include <cstdint>

namespace Zarn::Platform {

// A monotonic high-resolution counter and its ticks per second.
std::uint64_t PerformanceCounter() noexcept;
std::uint64_t PerformanceFrequency() noexcept;

}  // namespace Zarn::Platform
