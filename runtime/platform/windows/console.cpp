#include "runtime/platform/console.h"

#include <windows.h>

#include <limits>

namespace Zarn::Platform {
namespace {

void WriteAll(DWORD which, const char* bytes, std::size_t length) noexcept {
    // Looked up per write: a host may swap its standard handles at run time.
    const HANDLE handle = GetStdHandle(which);
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
        return;
    }
    while (length > 0) {
        const DWORD piece = length < std::numeric_limits<DWORD>::max()
                                ? static_cast<DWORD>(length)
                                : std::numeric_limits<DWORD>::max();
        DWORD written = 0;
        if (!WriteFile(handle, bytes, piece, &written, nullptr) || written == 0) {
            return;
        }
        bytes += written;
        length -= written;
    }
}

}  // namespace

void WriteStandardError(const char* bytes, std::size_t length) noexcept {
    WriteAll(STD_ERROR_HANDLE, bytes, length);
}

void WriteStandardOutput(const char* bytes, std::size_t length) noexcept {
    WriteAll(STD_OUTPUT_HANDLE, bytes, length);
}

// Writes go straight to the handle. FlushFileBuffers is not called: on a
// pipe it waits until the reader has taken everything.
void FlushStandardOutput() noexcept {}

}  // namespace Zarn::Platform
