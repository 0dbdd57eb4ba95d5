#pragma once
// Text to number as the C library reads it in the "C" locale, whatever
// locale the process runs in: the host owns the locale, and a client that
// calls setlocale(LC_ALL, "") would otherwise turn "1.5" into bad input.
// Both readers stop at the first byte they cannot use, like strtod and
// strtoll, and never read past `end`.
#include <cstdint>

namespace Zarn::Runtime {

struct ParsedNumberText {
    const char* stop;  // first byte not read; the start when nothing was read
    bool outOfRange;   // overflow (or, for a double, underflow) of the type
};

// strtod: leading white space, a sign, decimal or hexadecimal ("0x")
// notation, "inf", "infinity", "nan" and "nan(...)" in any case. A value
// beyond the range of double, or one below the smallest normal double
// (subnormal, or rounded to zero from non-zero digits), is out of range.
ParsedNumberText ParseDoubleText(const char* begin, const char* end, double& value) noexcept;

// strtoll / strtoull with base 0: leading white space, a sign, "0x" or "0X"
// for hexadecimal, a leading "0" for octal, decimal otherwise. The unsigned
// form negates a number written with a minus sign, as strtoull does.
ParsedNumberText ParseSignedText(const char* begin, const char* end, std::int64_t& value) noexcept;
ParsedNumberText ParseUnsignedText(const char* begin, const char* end,
                                   std::uint64_t& value) noexcept;

}  // namespace Zarn::Runtime
