#pragma once
// Handling secrets such as the access token in memory: compared in a time
// that does not depend on where they first differ (so that a caller cannot
// guess a token byte by byte from the answer times), and wiped in a way the
// compiler cannot leave out. One implementation per system: OpenSSL's calls,
// or Windows' and a plain compare.
#include <cstddef>

namespace Zarn::KelHost {

bool ConstantTimeEqual(const void* a, const void* b, std::size_t size);

void WipeSecret(void* bytes, std::size_t size);

}  // namespace Zarn::KelHost
