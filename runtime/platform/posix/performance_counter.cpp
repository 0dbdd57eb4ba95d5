/*
 * Reads the monotonic clock as one 64-bit count of nanoseconds, so the matching frequency is a
 * constant billion ticks per second.
 */
#include "runtime/platform/performance_counter.h"

#include <time.h>

namespace Zarn::Platform {

std::uint64_t PerformanceCounter() noexcept {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

std::uint64_t PerformanceFrequency() noexcept {
    return 1000000000ULL;
}

}  // namespace Zarn::Platform
