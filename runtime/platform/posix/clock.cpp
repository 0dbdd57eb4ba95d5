/*
 * Reads the wall clock once and splits it into local calendar fields.
 */
#include "runtime/platform/clock.h"

#include <sys/time.h>

#include <ctime>

namespace Zarn::Platform {

LocalTime CurrentLocalTime() noexcept {
    timespec now{};
    // Seconds and nanoseconds come from this one reading, so the millisecond belongs to the same
    // instant as the other fields.
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    const std::time_t seconds = now.tv_sec;
    localtime_r(&seconds, &parts);
    LocalTime result;
    // tm_year counts from 1900 and tm_mon from 0, hence the two offsets.
    result.year = static_cast<std::uint16_t>(parts.tm_year + 1900);
    result.month = static_cast<std::uint16_t>(parts.tm_mon + 1);
    result.day = static_cast<std::uint16_t>(parts.tm_mday);
    result.hour = static_cast<std::uint16_t>(parts.tm_hour);
    result.minute = static_cast<std::uint16_t>(parts.tm_min);
    result.second = static_cast<std::uint16_t>(parts.tm_sec);
    result.millisecond = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return result;
}

}  // namespace Zarn::Platform
