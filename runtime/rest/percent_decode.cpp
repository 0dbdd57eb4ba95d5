/*
 * Makes one pass over the text, turning escapes into single bytes and copying the rest, so the
 * result is never longer than the input.
 */
#include "runtime/rest/percent_decode.h"

#include <cstdint>

namespace Zarn::Runtime {
namespace {

unsigned HexDigit(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return static_cast<unsigned>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<unsigned>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<unsigned>(c - 'A' + 10);
    }
    // One past the largest digit: "%G1" gives 256 | 1, cut to byte 1, while "%1G" gives 16 | 16,
    // byte 16.
    return 16;
}

}  // namespace

std::string PercentDecode(std::string_view text) {
    std::string decoded;
    decoded.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // i is below the size, so the subtraction cannot wrap; a final "%4" fails the test and
            // leaves just "4".
            if (text.size() - i > 2) {
                const unsigned byte = (HexDigit(text[i + 1]) * 16) | HexDigit(text[i + 2]);
                decoded.push_back(static_cast<char>(static_cast<std::uint8_t>(byte & 0xFF)));
                i += 2;
            }
        } else if (c == '+') {
            decoded.push_back(' ');
        } else {
            decoded.push_back(c);
        }
    }
    return decoded;
}

}  // namespace Zarn::Runtime
