// The host's base64 of a blob, on every system: the text, and the memory it takes.
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tools/kel-host/plugins/host_value_json.h"

namespace {

// The largest single block asked for while `watching` is set.
bool watching = false;
std::size_t largest = 0;

// Out of line, so that the compiler does not pair a new it inlined with the
// C library's free in its checks.
[[gnu::noinline]] void* Take(std::size_t size) {
    return std::malloc(size == 0 ? 1 : size);
}

[[gnu::noinline]] void Give(void* block) {
    std::free(block);
}

}  // namespace

void* operator new(std::size_t size) {
    if (watching && size > largest) {
        largest = size;
    }
    if (void* block = Take(size)) {
        return block;
    }
    throw std::bad_alloc();
}

void operator delete(void* block) noexcept {
    Give(block);
}

void operator delete(void* block, std::size_t) noexcept {
    Give(block);
}

namespace Zarn::KelHost {
namespace {

std::string Reference(const std::vector<std::uint8_t>& bytes) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < bytes.size(); i += 3) {
        const std::size_t left = bytes.size() - i;
        const std::uint32_t group = (std::uint32_t{bytes[i]} << 16) |
                                    (left > 1 ? std::uint32_t{bytes[i + 1]} << 8 : 0) |
                                    (left > 2 ? std::uint32_t{bytes[i + 2]} : 0);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
        out += left > 2 ? kAlphabet[group & 63] : '=';
    }
    return out;
}

TEST(Base64Encode, TakesMemoryForItsTextOnly) {
    // Sizes around the pieces the system's encoder is called with (3 MiB).
    constexpr std::size_t kPiece = 3 * 1024 * 1024;
    for (const std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3},
                                   std::size_t{4}, kPiece - 1, kPiece, kPiece + 1, kPiece + 2}) {
        std::vector<std::uint8_t> bytes(size);
        for (std::size_t i = 0; i < size; ++i) {
            bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
        }
        const std::string expected = Reference(bytes);
        largest = 0;
        watching = true;
        const std::string text = Base64Encode(bytes.data(), bytes.size());
        watching = false;
        EXPECT_EQ(text, expected) << size << " bytes";
        // The text, its terminator and a little: never a buffer of its own per call.
        EXPECT_LE(largest, expected.size() + 64) << size << " bytes";
    }
}

}  // namespace
}  // namespace Zarn::KelHost
