/*
 * Supplies the kernel's thread number.
 */
#include "runtime/platform/thread.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace Zarn::Platform {

std::uint32_t CurrentThreadId() noexcept {
    // Cached per thread, so each thread makes the system call once.
    thread_local const auto id = static_cast<std::uint32_t>(syscall(SYS_gettid));
    return id;
}

}  // namespace Zarn::Platform
