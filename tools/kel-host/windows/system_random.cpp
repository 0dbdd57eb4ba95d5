/*
 * Fills a buffer piece by piece from the system's preferred generator; a size of 0 succeeds
 * without a call.
 */
#include "tools/kel-host/system/system_random.h"

#include <windows.h>
#include <bcrypt.h>

#include <algorithm>

#include "tools/kel-host/windows/system_error.h"

namespace Zarn::KelHost {

bool FillFromSystemRandom(void* out, std::size_t size, std::string& error) {
    auto* bytes = static_cast<unsigned char*>(out);
    std::size_t filled = 0;
    while (filled < size) {
        // The call counts in ULONG; a larger request goes in pieces.
        const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size - filled, 1u << 30));
        // A piece is at most 1 GiB, so 2.5 GiB takes three calls: 1, 1 and 0.5.
        const NTSTATUS status =
            BCryptGenRandom(nullptr, bytes + filled, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
        // Negative NTSTATUS values are errors. The buffer may then be partly filled and must not
        // be used.
        if (status < 0) {
            error = "the system random source failed (status " +
                    std::to_string(static_cast<unsigned long>(status)) + ")";
            return false;
        }
        filled += piece;
    }
    return true;
}

}  // namespace Zarn::KelHost
