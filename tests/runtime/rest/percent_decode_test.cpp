#include "runtime/rest/percent_decode.h"

#include <gtest/gtest.h>

#include <string>

namespace Zarn::Runtime {
namespace {

struct DecodeCase {
    std::string input;
    std::string expected;
};

TEST(PercentDecodeTest, DecodesEscapesAndPlus) {
    const DecodeCase cases[] = {
        {"", ""},
        {"abc", "abc"},
        {"a%2Fb+c", "a/b c"},
        {"%41%62%7e%7E", "Ab~~"},
        {"++", "  "},
        // "%2B" is a plus sign, not a space: decoding happens once.
        {"%2B", "+"},
        {"%25", "%"},
        {"%2541", "%41"},
        // Fewer than two bytes after "%": the "%" goes, the rest stays.
        {"abc%4", "abc4"},
        {"abc%", "abc"},
        {"%", ""},
        {"%+", " "},
        // A non-hex byte counts as 16 and both bytes are consumed:
        // "G" and "1" give (16*16)|1 = 257, low byte 1; "1" and "G" give
        // 16|16 = 16; "z" and "z" give 256|16 = 272, low byte 16.
        {"%G1", std::string("\x01", 1)},
        {"%1G", std::string("\x10", 1)},
        {"%zz", std::string("\x10", 1)},
        {"%%%", std::string("\x10", 1)},
        {"%00x", std::string("\0x", 2)},
        {"%ff%FF", "\xFF\xFF"},
        // Escaped bytes are never decoded again.
        {"%%41", std::string("\x04", 1) + "1"},
        {"a%2", "a2"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(PercentDecode(c.input), c.expected) << "input \"" << c.input << "\"";
    }
}

}  // namespace
}  // namespace Zarn::Runtime
