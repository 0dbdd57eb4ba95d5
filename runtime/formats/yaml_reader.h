#pragma once
// YAML text (UTF-8) into a Value tree.
//
// Plain scalars are typed: the null words ("", "~", "null", "Null", "NULL")
// give empty; a text that reads completely as a number (the C library's
// text-to-double conversion) gives a float when it has a fraction, else
// unsigned when not negative and signed when negative, except positive
// infinity, which stays a string; then the true/false words ("true", "yes",
// "on", "y", ... and their capitalised forms) give bool; everything else is
// a string. Decimal integer texts keep every digit. Quoted scalars are
// strings. Tags !!str, !!int, !!float and !!bool are honoured (!!int and
// !!float with the scalar conversion rules under the name "yaml"); any other
// tag on a scalar fails. Keys are never typed and may only carry !!str.
//
// Choices where YAML's looseness would otherwise give surprising trees:
// - A key repeated in one mapping: a later scalar or mapping replaces the
//   earlier value, a later sequence appends to an earlier sequence (and
//   replaces anything else). An earlier mapping is always replaced, never
//   merged into.
// - An alias in the position of a mapping key fails with the invalid-key
//   message; keys are texts only.
// - A plain integral number outside the 64-bit ranges, and negative
//   infinity, give a float.
// - Aliases are deep copies; the nodes they create together may not exceed
//   YamlAliasNodeBudget(input length), or the read fails with "Cannot
//   deserialize aliases expanding to more than <n> nodes. Alias "<name>". At
//   line: <l> col: <c>". This stops documents of nested aliases from
//   building exponentially large trees.
//
// - Sequences and mappings nest at most kMaxYamlDepth levels; the one that
//   would open the next level fails with "YAML nesting deeper than <n> levels
//   is not supported. At line: <l> col: <c>". The parser's work per token
//   grows with the nesting depth, so unbounded nesting would make a small
//   input cost quadratic time.
//
// Only one document is accepted. Messages count lines and columns from 1,
// except the parser's own errors, which carry its 0-based position.
#include <cstddef>
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

inline constexpr std::size_t kMaxYamlDepth = 1000;

// Nodes that aliases may create in one read: 65536 plus 16 per input byte.
constexpr std::size_t YamlAliasNodeBudget(std::size_t inputLength) noexcept {
    constexpr std::size_t kBase = 65536;
    constexpr std::size_t kPerByte = 16;
    constexpr std::size_t kMax = static_cast<std::size_t>(-1);
    return inputLength > (kMax - kBase) / kPerByte ? kMax : kBase + kPerByte * inputLength;
}

[[nodiscard]] ValueResult ReadYaml(const char* text, std::size_t length);
[[nodiscard]] inline ValueResult ReadYaml(std::string_view text) {
    return ReadYaml(text.data(), text.size());
}

// True when the text, after leading 0x20 bytes (only those), starts with "---".
bool LooksLikeYaml(std::string_view text) noexcept;

}  // namespace Zarn::Runtime
