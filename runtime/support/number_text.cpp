#include "runtime/support/number_text.h"

#include <charconv>
#include <limits>
#include <system_error>

#include "runtime/support/ascii.h"

namespace Zarn::Runtime {
namespace {

struct Prefix {
    const char* digits;  // after white space and sign
    bool negative;
};

Prefix SkipSpaceAndSign(const char* p, const char* end) noexcept {
    while (p != end && Ascii::IsSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    return {p, negative};
}

bool HexPrefix(const char* p, const char* end) noexcept {
    return end - p >= 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
}

// The magnitude of an integer with automatic base, saturated on overflow.
ParsedNumberText ParseMagnitude(const char* begin, const char* end, bool& negative,
                                std::uint64_t& magnitude) noexcept {
    const Prefix prefix = SkipSpaceAndSign(begin, end);
    negative = prefix.negative;
    magnitude = 0;
    const char* p = prefix.digits;
    int base = 10;
    if (HexPrefix(p, end) && end - p > 2 && Ascii::IsHexDigit(p[2])) {
        base = 16;
        p += 2;
    } else if (p != end && *p == '0') {
        base = 8;
    }
    const std::from_chars_result read = std::from_chars(p, end, magnitude, base);
    if (read.ptr == p) {
        return {begin, false};  // no digits: nothing was read
    }
    if (read.ec == std::errc::result_out_of_range) {
        magnitude = std::numeric_limits<std::uint64_t>::max();
        return {read.ptr, true};
    }
    return {read.ptr, false};
}

bool IsDecimalStart(const char* p, const char* end) noexcept {
    if (p == end) {
        return false;
    }
    if (Ascii::IsDigit(*p)) {
        return true;
    }
    if (*p == '.') {
        return end - p >= 2 && Ascii::IsDigit(p[1]);
    }
    const char c = Ascii::ToLower(*p);
    return c == 'i' || c == 'n';
}

// Whether a number that from_chars found out of range is too large rather
// than too small: the position of its first significant digit (decimal
// digits, or bits for hexadecimal) plus its exponent is above zero.
bool Overflows(const char* p, const char* end, bool hex) noexcept {
    const char exponentLetter = hex ? 'p' : 'e';
    const int digitWeight = hex ? 4 : 1;
    long long position = 0;
    bool significant = false;
    bool fraction = false;
    for (; p != end && Ascii::ToLower(*p) != exponentLetter; ++p) {
        if (*p == '.') {
            fraction = true;
        } else if (*p != '0' && !significant) {
            significant = true;
            if (!fraction) {
                position += digitWeight;
            }
        } else if (!fraction && significant) {
            position += digitWeight;
        } else if (fraction && !significant) {
            position -= digitWeight;
        }
    }
    long long exponent = 0;
    if (p != end) {
        ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        for (; p != end && Ascii::IsDigit(*p); ++p) {
            if (exponent < (1LL << 40)) {
                exponent = exponent * 10 + (*p - '0');
            }
        }
        if (negative) {
            exponent = -exponent;
        }
    }
    return position + exponent > 0;
}

}  // namespace

ParsedNumberText ParseDoubleText(const char* begin, const char* end, double& value) noexcept {
    value = 0.0;
    const Prefix prefix = SkipSpaceAndSign(begin, end);
    const char* p = prefix.digits;
    double magnitude = 0.0;
    std::from_chars_result read{p, std::errc::invalid_argument};
    if (HexPrefix(p, end)) {
        const char* digits = p + 2;
        const bool hasDigits =
            digits != end && (Ascii::IsHexDigit(*digits) || (*digits == '.' && end - digits >= 2 &&
                                                             Ascii::IsHexDigit(digits[1])));
        if (hasDigits) {
            read = std::from_chars(digits, end, magnitude, std::chars_format::hex);
        } else {
            // "0x" with nothing after it reads as the 0 before the x.
            read = {p + 1, std::errc()};
        }
    } else if (IsDecimalStart(p, end)) {
        read = std::from_chars(p, end, magnitude, std::chars_format::general);
    }
    if (read.ec == std::errc::invalid_argument || read.ptr == p) {
        return {begin, false};
    }
    if (read.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone; strtod answers an infinity for
        // an overflow and zero for an underflow, which callers tell apart.
        const bool hex = HexPrefix(p, end);
        const double infinity = std::numeric_limits<double>::infinity();
        value = Overflows(hex ? p + 2 : p, read.ptr, hex) ? infinity : 0.0;
        if (prefix.negative) {
            value = -value;
        }
        return {read.ptr, true};
    }
    value = prefix.negative ? -magnitude : magnitude;
    // A result below the smallest normal double has lost precision: the C
    // library reports that underflow as out of range, and so do we.
    const bool underflow = magnitude != 0.0 && magnitude < std::numeric_limits<double>::min();
    return {read.ptr, underflow};
}

ParsedNumberText ParseSignedText(const char* begin, const char* end, std::int64_t& value) noexcept {
    bool negative = false;
    std::uint64_t magnitude = 0;
    ParsedNumberText parsed = ParseMagnitude(begin, end, negative, magnitude);
    constexpr std::uint64_t kMinMagnitude = std::uint64_t{1} << 63;
    if (negative) {
        if (parsed.outOfRange || magnitude > kMinMagnitude) {
            parsed.outOfRange = true;
            value = std::numeric_limits<std::int64_t>::min();
        } else {
            value = magnitude == kMinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(magnitude);
        }
    } else if (parsed.outOfRange || magnitude >= kMinMagnitude) {
        parsed.outOfRange = true;
        value = std::numeric_limits<std::int64_t>::max();
    } else {
        value = static_cast<std::int64_t>(magnitude);
    }
    return parsed;
}

ParsedNumberText ParseUnsignedText(const char* begin, const char* end,
                                   std::uint64_t& value) noexcept {
    bool negative = false;
    std::uint64_t magnitude = 0;
    const ParsedNumberText parsed = ParseMagnitude(begin, end, negative, magnitude);
    value = parsed.outOfRange ? magnitude : (negative ? 0 - magnitude : magnitude);
    return parsed;
}

}  // namespace Zarn::Runtime
