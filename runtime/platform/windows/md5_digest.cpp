#include "runtime/platform/md5_digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <limits>

namespace Zarn::Platform {
namespace {

bool Succeeded(NTSTATUS status) {
    return status >= 0;
}

// Closes what was opened, whichever step failed.
struct HashHandles {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~HashHandles() {
        if (hash != nullptr) {
            BCryptDestroyHash(hash);
        }
        if (algorithm != nullptr) {
            BCryptCloseAlgorithmProvider(algorithm, 0);
        }
    }
};

}  // namespace

bool Md5Digest(std::string_view bytes, std::uint8_t (&digest)[kMd5DigestSize]) noexcept {
    HashHandles handles;
    if (!Succeeded(
            BCryptOpenAlgorithmProvider(&handles.algorithm, BCRYPT_MD5_ALGORITHM, nullptr, 0))) {
        return false;
    }
    // The hash object's memory is left to the provider (null buffer).
    if (!Succeeded(BCryptCreateHash(handles.algorithm, &handles.hash, nullptr, 0, nullptr, 0, 0))) {
        return false;
    }
    // BCryptHashData takes a 32-bit length: longer input goes in pieces.
    constexpr std::size_t kPiece = std::numeric_limits<ULONG>::max();
    while (!bytes.empty()) {
        const std::size_t length = bytes.size() < kPiece ? bytes.size() : kPiece;
        auto* data = reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data()));
        if (!Succeeded(BCryptHashData(handles.hash, data, static_cast<ULONG>(length), 0))) {
            return false;
        }
        bytes.remove_prefix(length);
    }
    return Succeeded(BCryptFinishHash(handles.hash, digest, kMd5DigestSize, 0));
}

}  // namespace Zarn::Platform
