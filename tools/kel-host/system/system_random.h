#pragma once
// Bytes from the operating system's random source, for secrets such as the
// access token. One implementation per system (getrandom, BCryptGenRandom).
#include <cstddef>
#include <string>

namespace Zarn::KelHost {

// Fills `size` bytes at `out`; false with a message when the source failed.
[[nodiscard]] bool FillFromSystemRandom(void* out, std::size_t size, std::string& error);

}  // namespace Zarn::KelHost
