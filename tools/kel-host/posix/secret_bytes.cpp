#include "tools/kel-host/system/secret_bytes.h"

#include <openssl/crypto.h>

namespace Zarn::KelHost {

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

void WipeSecret(void* bytes, std::size_t size) {
    OPENSSL_cleanse(bytes, size);
}

}  // namespace Zarn::KelHost
