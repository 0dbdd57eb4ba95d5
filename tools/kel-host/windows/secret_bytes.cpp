#include "tools/kel-host/system/secret_bytes.h"

#include <windows.h>

namespace Zarn::KelHost {

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size) {
    // Every byte is looked at, and the differences only gather; the volatile
    // reads keep the compiler from stopping early at the first difference.
    const volatile unsigned char* left = static_cast<const volatile unsigned char*>(a);
    const volatile unsigned char* right = static_cast<const volatile unsigned char*>(b);
    unsigned char difference = 0;
    for (std::size_t i = 0; i < size; ++i) {
        difference = static_cast<unsigned char>(difference | (left[i] ^ right[i]));
    }
    return difference == 0;
}

void WipeSecret(void* bytes, std::size_t size) {
    SecureZeroMemory(bytes, size);
}

}  // namespace Zarn::KelHost
