#include "runtime/platform/process.h"

#include <windows.h>

namespace Zarn::Platform {

void TerminateProcessAbnormally() noexcept {
    // A fail-fast exception bypasses every exception handler and unhandled-
    // exception filter the host may have installed, runs no DLL detach or
    // atexit code, and is what the system's error reporting records. The
    // process ends with STATUS_FAIL_FAST_EXCEPTION.
    RaiseFailFastException(nullptr, nullptr, 0);
    // Not reached; should it ever return, end the process all the same.
    TerminateProcess(GetCurrentProcess(), kAbnormalExitCode);
    __builtin_trap();
}

}  // namespace Zarn::Platform
