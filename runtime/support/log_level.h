#pragma once
#include <cstdint>

namespace Zarn::Runtime {

enum class LogLevel : std::int32_t {
    Okay = 0,
    Warn = 1,
    Error = 2,
    Always = 3,  // passes every level threshold
};

// Level names as they appear in lines, six characters, right-aligned.
// Returns "??????" for a number outside the four levels.
const char* LogLevelName(std::int32_t level) noexcept;

// Group masks: a message belongs to a set of groups, bit i being group i.
using LogGroupMask = std::uint64_t;

namespace LogGroups {
inline constexpr LogGroupMask None = 0;
inline constexpr LogGroupMask DBG = 1ULL << 0;
inline constexpr LogGroupMask GEN = 1ULL << 1;
inline constexpr LogGroupMask XTR = 1ULL << 2;
inline constexpr LogGroupMask PRF = 1ULL << 3;
inline constexpr LogGroupMask MEM = 1ULL << 4;
inline constexpr LogGroupMask DSK = 1ULL << 5;
inline constexpr LogGroupMask NET = 1ULL << 6;
inline constexpr LogGroupMask TST = 1ULL << 7;
// "LOC" is the first name registered in every process, so it always gets
// bit 8 (RegisterGroupName("LOC") returns this mask).
inline constexpr LogGroupMask LOC = 1ULL << 8;
}  // namespace LogGroups

}  // namespace Zarn::Runtime
