#pragma once

#include <cstdint>

namespace Zarn::Platform {

#if defined(_WIN32)
// The exit status a parent process sees: STATUS_FAIL_FAST_EXCEPTION.
inline constexpr std::uint32_t kAbnormalExitCode = 0xC0000602u;
#endif

// Ends the process at once and abnormally: no atexit handlers, no static
// destructors, no further library code. The system may record a crash.
[[noreturn]] void TerminateProcessAbnormally() noexcept;

}  // namespace Zarn::Platform
