/*
 * Fills a buffer with random bytes from the kernel, asking again until the whole size has arrived.
 */
#include "tools/kel-host/system/system_random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace Zarn::KelHost {

// A size of 0 succeeds without a system call. On failure the start of the buffer may already be
// overwritten, so the caller must discard it.
bool FillFromSystemRandom(void* out, std::size_t size, std::string& error) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t filled = 0;
    while (filled < size) {
        // Blocks only until the kernel's pool is first initialised, never after.
        const ssize_t got = ::getrandom(bytes + filled, size - filled, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = std::string("the system random source failed: ") + std::strerror(errno);
            return false;
        }
        // getrandom may deliver less than asked: 100 of 300 bytes leaves 200 for the next round.
        filled += static_cast<std::size_t>(got);
    }
    return true;
}

}  // namespace Zarn::KelHost
