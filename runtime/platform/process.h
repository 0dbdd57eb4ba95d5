#pragma once

namespace Zarn::Platform {

// Ends the process at once and abnormally: no atexit handlers, no static
// destructors, no further library code. The system may record a crash.
[[noreturn]] void TerminateProcessAbnormally() noexcept;

}  // namespace Zarn::Platform
