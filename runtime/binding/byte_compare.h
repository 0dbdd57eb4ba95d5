#pragma once
// Comparisons of the short texts a tree is made of (member names, repeated
// values), inline and a word at a time: a library call per compare cost more
// than the compare itself. Neither reads outside the bytes it is given.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace Zarn::Runtime {

inline bool EqualBytes(const char* a, const char* b, std::size_t length) noexcept {
    if (length >= 8) {
        for (; length > 8; length -= 8, a += 8, b += 8) {
            std::uint64_t x;
            std::uint64_t y;
            std::memcpy(&x, a, 8);
            std::memcpy(&y, b, 8);
            if (x != y) {
                return false;
            }
        }
        // The last word, overlapping the one before when the length is not
        // a multiple of 8.
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + length - 8, 8);
        std::memcpy(&y, b + length - 8, 8);
        return x == y;
    }
    if (length >= 4) {
        std::uint32_t x0;
        std::uint32_t y0;
        std::uint32_t x1;
        std::uint32_t y1;
        std::memcpy(&x0, a, 4);
        std::memcpy(&y0, b, 4);
        std::memcpy(&x1, a + length - 4, 4);
        std::memcpy(&y1, b + length - 4, 4);
        return x0 == y0 && x1 == y1;
    }
    for (std::size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

// Unsigned byte order, then the shorter first: <0, 0 or >0.
inline int CompareBytes(const char* a, std::size_t aLength, const char* b,
                        std::size_t bLength) noexcept {
    std::size_t common = aLength < bLength ? aLength : bLength;
    for (; common >= 8; common -= 8, a += 8, b += 8) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little) {
                x = __builtin_bswap64(x);
                y = __builtin_bswap64(y);
            }
            return x < y ? -1 : 1;
        }
    }
    for (std::size_t i = 0; i < common; ++i) {
        const auto x = static_cast<unsigned char>(a[i]);
        const auto y = static_cast<unsigned char>(b[i]);
        if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    return aLength == bLength ? 0 : (aLength < bLength ? -1 : 1);
}

}  // namespace Zarn::Runtime
