/*
 * Hashes the text's bytes through the platform's MD5 function and spells the result in
 * hexadecimal.
 */
#include "runtime/support/text_digest.h"

#include <cstddef>
#include <cstdint>

#include "runtime/platform/md5_digest.h"

namespace Zarn::Runtime {

std::string TextDigest(std::string_view text) {
    std::uint8_t digest[Platform::kMd5DigestSize] = {};
    if (!Platform::Md5Digest(text, digest)) {
        return {};
    }
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex(2 * sizeof digest, '0');
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        // Each byte fills two places: 0x3F gives '3' and then 'F'.
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace Zarn::Runtime
