#include <windows.h>
#include <wincrypt.h>

#include <algorithm>

#include "tools/kel-host/plugins/host_value_json.h"

namespace Zarn::KelHost {

std::string Base64Encode(const std::uint8_t* bytes, std::size_t count) {
    // The call counts in DWORD; pieces of a multiple of three bytes join without padding.
    constexpr std::size_t kPiece = 3 * 1024 * 1024;
    constexpr DWORD kFlags = CRYPT_STRING_BASE64 | CRYPT_STRING_NOCRLF;
    // Each piece is written in place, followed by a NUL that the next piece
    // overwrites: room for the text and one more.
    std::string out((count + 2) / 3 * 4 + 1, '\0');
    std::size_t written = 0;
    for (std::size_t done = 0; done < count; done += kPiece) {
        const DWORD size = static_cast<DWORD>(std::min(kPiece, count - done));
        DWORD length = static_cast<DWORD>(out.size() - written);
        if (!CryptBinaryToStringA(bytes + done, size, kFlags, out.data() + written, &length)) {
            return {};
        }
        written += length;
    }
    out.resize(written);
    return out;
}

}  // namespace Zarn::KelHost
