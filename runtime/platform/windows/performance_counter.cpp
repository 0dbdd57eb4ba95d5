#include "runtime/platform/performance_counter.h"

#include <windows.h>

namespace Zarn::Platform {

// Both calls always succeed on the systems the library runs on.
std::uint64_t PerformanceCounter() noexcept {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return static_cast<std::uint64_t>(now.QuadPart);
}

std::uint64_t PerformanceFrequency() noexcept {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return static_cast<std::uint64_t>(frequency.QuadPart);
}

}  // namespace Zarn::Platform
