/*
 * Returns the identifier Windows gives the calling thread, unchanged.
 */
#include "runtime/platform/thread.h"

#include <windows.h>

namespace Zarn::Platform {

std::uint32_t CurrentThreadId() noexcept {
    return GetCurrentThreadId();
}

}  // namespace Zarn::Platform
