#include "runtime/support/text_digest.h"

#include <openssl/md5.h>

#include <cstddef>

namespace Zarn::Runtime {

std::string TextDigest(std::string_view text) {
    unsigned char digest[MD5_DIGEST_LENGTH] = {};
    // The stored records are MD5 digests, so this is the algorithm whatever
    // the library thinks of it; the low-level functions are deprecated, not
    // removed, and the EVP form would allocate a context per text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    MD5_CTX context;
    MD5_Init(&context);
    MD5_Update(&context, text.data(), text.size());
    MD5_Final(digest, &context);
#pragma GCC diagnostic pop

    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string hex(2 * sizeof digest, '0');
    for (std::size_t i = 0; i < sizeof digest; ++i) {
        hex[2 * i] = kDigits[digest[i] >> 4];
        hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
    }
    return hex;
}

}  // namespace Zarn::Runtime
