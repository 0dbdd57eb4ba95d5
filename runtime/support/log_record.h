#pragma once
#include <cstdint>

#include "runtime/support/log_level.h"

namespace Zarn::Runtime {

// Longest message text a record carries, plus its NUL.
inline constexpr std::uint32_t kLogMessageCapacity = 4096;

// One message on its way to the targets. It lives only during the dispatch
// and is never copied or queued; `message` points into the writer's buffer.
struct LogRecord {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t millisecond = 0;
    std::int32_t level = 0;
    LogGroupMask groups = 0;
    const char* message = "";  // NUL-terminated, at most 4095 bytes
};

}  // namespace Zarn::Runtime
