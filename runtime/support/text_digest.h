#pragma once
// The MD5 digest of a text's bytes, as the acceptance records name it.
#include <string>
#include <string_view>

namespace Zarn::Runtime {

// 32 hexadecimal digits with capital A..F, the high nibble of each byte first;
// empty when the system's cryptography library cannot compute the digest.
std::string TextDigest(std::string_view text);

}  // namespace Zarn::Runtime
