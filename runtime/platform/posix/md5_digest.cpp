#include "runtime/platform/md5_digest.h"

#include <openssl/md5.h>

namespace Zarn::Platform {

bool Md5Digest(std::string_view bytes, std::uint8_t (&digest)[kMd5DigestSize]) noexcept {
    static_assert(kMd5DigestSize == MD5_DIGEST_LENGTH);
    // The stored records are MD5 digests, so this is the algorithm whatever
    // the library thinks of it; the low-level functions are deprecated, not
    // removed, and the EVP form would allocate a context per text.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    MD5_CTX context;
    return MD5_Init(&context) == 1 && MD5_Update(&context, bytes.data(), bytes.size()) == 1 &&
           MD5_Final(digest, &context) == 1;
#pragma GCC diagnostic pop
}

}  // namespace Zarn::Platform
