#include "runtime/platform/process.h"

#include <csignal>
#include <cstdlib>

namespace Zarn::Platform {

void TerminateProcessAbnormally() noexcept {
    // abort() raises SIGABRT, which crash reporters see, and runs no atexit
    // handlers or static destructors. A handler installed by the host could
    // intercept the signal, so the default disposition is restored first.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

}  // namespace Zarn::Platform
