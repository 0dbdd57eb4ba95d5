#pragma once
// The MD5 digest of a byte range, from the system's cryptography library.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace Zarn::Platform {

inline constexpr std::size_t kMd5DigestSize = 16;

// False (and `digest` unspecified) when the system cannot compute it.
bool Md5Digest(std::string_view bytes, std::uint8_t (&digest)[kMd5DigestSize]) noexcept;

}  // namespace Zarn::Platform
