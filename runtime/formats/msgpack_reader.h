#pragma once
// MessagePack bytes into a Value tree.
//
// Positive fixints become signed, the uint families unsigned, the int
// families signed; nil writes nothing (a new element or member stays empty);
// str becomes a string (up to its first NUL byte), bin a blob. Map keys must
// be strings. A key that occurs twice in one map addresses the same member
// again: a later scalar replaces it, a later nil keeps it, a later map adds
// its members, a later array overwrites element by element.
//
// Reading stops once the first complete value has been read; bytes after it
// are left and show in *consumed. Input that ends inside open containers is
// a success holding what was read so far. Nesting costs heap frames, not
// machine stack. An announced count takes room ahead only as far as the
// bytes left can hold its items (at least one byte each), counted across
// every open array, and an announced length nothing before its bytes are
// present.
//
// Failures read "Invalid MessagePack data at position <n>." and its
// variants, positions counted from 0 at the first byte of the input.
#include <cstddef>
#include <cstdint>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

// `consumed` (may be null) receives the number of bytes read, also on failure
// (then the position where reading stopped).
[[nodiscard]] ValueResult ReadMessagePack(const std::uint8_t* data, std::size_t size,
                                          std::size_t* consumed = nullptr);

// True when the first byte opens a map or an array (0x80-0x9F, 0xDC-0xDF).
bool LooksLikeMessagePack(const std::uint8_t* data, std::size_t size) noexcept;

}  // namespace Zarn::Runtime
