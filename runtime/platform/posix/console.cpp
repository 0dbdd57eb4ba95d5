#include "runtime/platform/console.h"

#include <unistd.h>

#include <cerrno>

namespace Zarn::Platform {
namespace {

void WriteAll(int fd, const char* bytes, std::size_t length) noexcept {
    while (length > 0) {
        const ssize_t written = write(fd, bytes, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        bytes += written;
        length -= static_cast<std::size_t>(written);
    }
}

}  // namespace

void WriteStandardError(const char* bytes, std::size_t length) noexcept {
    WriteAll(STDERR_FILENO, bytes, length);
}

void WriteStandardOutput(const char* bytes, std::size_t length) noexcept {
    WriteAll(STDOUT_FILENO, bytes, length);
}

// Writes go straight to the descriptor, so there is nothing left to push.
void FlushStandardOutput() noexcept {}

}  // namespace Zarn::Platform
