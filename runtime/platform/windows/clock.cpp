/*
 * Copies the system's local time into the portable structure.
 */
#include "runtime/platform/clock.h"

#include <windows.h>

namespace Zarn::Platform {

LocalTime CurrentLocalTime() noexcept {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LocalTime result;
    // SYSTEMTIME already holds the full year and a month from 1, so no offsets are needed.
    result.year = now.wYear;
    result.month = now.wMonth;
    result.day = now.wDay;
    result.hour = now.wHour;
    result.minute = now.wMinute;
    result.second = now.wSecond;
    result.millisecond = now.wMilliseconds;
    return result;
}

}  // namespace Zarn::Platform
