/*
 * Finds the program's path by reading the /proc/self/exe link.
 */
#include "runtime/platform/module.h"

#include <limits.h>
#include <unistd.h>

namespace Zarn::Platform {

std::string MainModuleFileName() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length <= 0) {
        return {};
    }
    // readlink writes no terminator, so the length bounds the string.
    return std::string(buffer, static_cast<std::size_t>(length));
}

}  // namespace Zarn::Platform
