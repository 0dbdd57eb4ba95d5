#pragma once
// Decoding of captured path text: "%XY" escapes and "+" as a space.
#include <string>
#include <string_view>

namespace Zarn::Runtime {

// A byte that is not a hexadecimal digit counts as 16 in an escape and the
// result keeps the low eight bits of (first * 16) | second, so malformed
// escapes still consume both bytes. A "%" with fewer than two bytes after it
// is dropped and what follows is copied.
[[nodiscard]] std::string PercentDecode(std::string_view text);

}  // namespace Zarn::Runtime
