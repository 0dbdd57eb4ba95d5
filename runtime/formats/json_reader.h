#pragma once
// JSON text into a Value tree.
//
// The input ends at its first NUL byte. Numbers keep their class: integers
// without fraction or exponent become unsigned (0 to 2^64-1) or, when
// negative, signed (down to -2^63); every other number becomes a float.
// Strings are decoded and stored up to their first NUL (an escaped \u0000
// ends the text). A member name that occurs twice addresses the same member
// again: a later scalar replaces it, a later null keeps it, a later array
// appends to an earlier array and a later object merges into an earlier one.
//
// Failures read "Error: <message> at offset <n>." with the tokeniser's
// English message and the byte offset it reports. Nesting is bounded by
// kMaxJsonDepth: the value that would open level kMaxJsonDepth + 1 fails with
// "Error: Terminate parsing due to Handler error. at offset <n>.", n being the
// offset just past its opening bracket or brace. The bound keeps the
// tokeniser, which recurses once per level, well inside any thread's stack.
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

inline constexpr std::size_t kMaxJsonDepth = 1000;

// NUL-terminated input; a null pointer reads as an empty text.
[[nodiscard]] ValueResult ReadJson(const char* text);
// Reads the bytes of `text` up to its first NUL.
[[nodiscard]] ValueResult ReadJson(const std::string& text);

// True when the text, after leading 0x20 bytes (only those), starts with
// "{" or "[".
bool LooksLikeJson(std::string_view text) noexcept;

}  // namespace Zarn::Runtime
