#pragma once
// The secret that makes the person who started the host the only one who can
// drive it: made fresh at every start from the system's random source, kept in
// a file only its owner can read, and asked for on every request.
#include <string>
#include <string_view>

namespace Zarn::KelHost {

inline constexpr const char* kTokenFileName = "kel-host.token";
// 256 bits, written as 64 lower-case hexadecimal digits.
inline constexpr std::size_t kTokenBytes = 32;

// A new token; false with a message when the random source failed.
[[nodiscard]] bool MakeToken(std::string& token, std::string& error);

// Writes `token` to `directory`/kel-host.token, readable and writable by the
// owner only (0600), replacing an older file; false with a message.
[[nodiscard]] bool WriteTokenFile(const std::string& directory, const std::string& token,
                                  std::string& error);

// Reads the token a host wrote into `directory`; false with a message.
[[nodiscard]] bool ReadTokenFile(const std::string& directory, std::string& token,
                                 std::string& error);

// Compares in time that does not depend on where the texts differ.
bool SameToken(std::string_view offered, std::string_view token);

}  // namespace Zarn::KelHost
