/*
 * Feeds byte sequences to ReadMessagePack and checks the tree or error text it gives, along with
 * the count of bytes it consumed. Two tables cover single formats, repeated keys and errors, with
 * trees compared through the notation of ValueText. Larger inputs are built by code and compared
 * with a second tree made one Value operation at a time, either beside the input or by WriteInto
 * from the finished bytes. DocumentWriter and WriteInto must therefore agree on the formats they
 * use. The memory tests take the plug-in's counters before and after a read, so nothing else that
 * allocates through it belongs between the two.
 */
#include "runtime/formats/msgpack_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocator.h"
#include "value_text.h"

namespace Zarn::Runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::ValueText;

// One input that must read with success. In `tree` the prefix tells the kind: `i:` signed, `u:`
// unsigned, `f:` floating point and `b:` bytes in hex, so a right number of the wrong kind fails
// too.
struct PackCase {
    const char* name;
    Bytes input;
    const char* tree;
    // Bytes the reader must report as read, which is less than the input's size when something
    // follows the root: {0x01, 0x02} gives 1.
    std::size_t consumed;
};

class MessagePackTreeTest : public ::testing::TestWithParam<PackCase> {};

// Compares kind, content and order of the whole tree in one string, then the count of bytes read.
TEST_P(MessagePackTreeTest, BuildsTree) {
    const PackCase& c = GetParam();
    // A count that no case expects, so a reader that left it unwritten would fail, also for the
    // empty input, where 0 is due.
    std::size_t consumed = 12345;
    const ValueResult result = ReadMessagePack(c.input.data(), c.input.size(), &consumed);
    ASSERT_TRUE(result.Ok()) << c.name << ": " << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()), c.tree) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
}

// The kind of a number follows its format byte and not its value: 0x7F gives i:127, 0xCC 0x7F
// gives u:127. For {0x93, 0x01, 0xFF, 0xCC, 0xC8} the first byte announces three elements, 0x01
// and 0xFF are 1 and -1 in a byte each, and 0xCC takes 0xC8 as 200, five bytes in all. With a
// repeated key, [1,2,3] followed by [9] leaves [9,2,3], since elements are written by position and
// the later array doesn't shorten the earlier one.
INSTANTIATE_TEST_SUITE_P(
    Values, MessagePackTreeTest,
    ::testing::Values(
        PackCase{"empty input", {}, "null", 0},
        PackCase{"fixints and uint8", {0x93, 0x01, 0xFF, 0xCC, 0xC8}, "[i:1,i:-1,u:200]", 5},
        PackCase{"positive fixint is signed", {0x7F}, "i:127", 1},
        PackCase{"uint8 is unsigned", {0xCC, 0x7F}, "u:127", 2},
        PackCase{"negative fixint", {0xE0}, "i:-32", 1},
        PackCase{"uint16/32/64",
                 {0x93, 0xCD, 0x12, 0x34, 0xCE, 0xFF, 0xFF, 0xFF, 0xFF, 0xCF, 0xFF, 0xFF, 0xFF,
                  0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                 "[u:4660,u:4294967295,u:18446744073709551615]",
                 18},
        PackCase{"int8/16/32/64 sign-extend",
                 {0x94, 0xD0, 0x80, 0xD1, 0xFF, 0xFE, 0xD2, 0x80, 0x00, 0x00,
                  0x00, 0xD3, 0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "[i:-128,i:-2,i:-2147483648,i:-9223372036854775808]",
                 20},
        PackCase{"float32 widened exactly", {0xCA, 0x3F, 0xC0, 0x00, 0x00}, "f:1.5", 5},
        PackCase{"float32 tenth", {0xCA, 0x3D, 0xCC, 0xCC, 0xCD}, "f:0.10000000149011612", 5},
        PackCase{"float64",
                 {0xCB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A},
                 "f:0.10000000000000001",
                 9},
        PackCase{"bools", {0x92, 0xC3, 0xC2}, "[true,false]", 3},
        PackCase{"nil member stays empty", {0x81, 0xA1, 0x61, 0xC0}, "{a:null}", 4},
        PackCase{"root nil", {0xC0}, "null", 1},
        PackCase{
            "str8/16/32",
            {0x93, 0xD9, 0x01, 0x61, 0xDA, 0x00, 0x02, 0x62, 0x63, 0xDB, 0x00, 0x00, 0x00, 0x00},
            "[\"a\",\"bc\",\"\"]",
            14},
        PackCase{"string ends at NUL", {0xA3, 0x61, 0x00, 0x62}, "\"a\"", 4},
        PackCase{"key ends at NUL", {0x81, 0xA3, 0x6B, 0x00, 0x78, 0x01}, "{k:i:1}", 6},
        // The input ends after a key: the key names no member, in a map read
        // afresh or in one a repeated key writes into again.
        PackCase{"input ends after a key", {0x82, 0xA1, 0x61, 0x01, 0xA1, 0x62}, "{a:i:1}", 6},
        PackCase{"input ends after a key inside a map named again",
                 {0x82, 0xA1, 0x61, 0x81, 0xA1, 0x78, 0x01, 0xA1, 0x61, 0x81, 0xA1, 0x79},
                 "{a:{x:i:1}}",
                 12},
        PackCase{
            "bin8/16/32 keep every byte",
            {0x93, 0xC4, 0x02, 0x00, 0xFF, 0xC5, 0x00, 0x01, 0x61, 0xC6, 0x00, 0x00, 0x00, 0x00},
            "[b:00ff,b:61,b:]",
            14},
        PackCase{"map16 and array16 with str8 key",
                 {0xDE, 0x00, 0x01, 0xD9, 0x01, 0x6B, 0xDC, 0x00, 0x01, 0x05},
                 "{k:[i:5]}",
                 10},
        PackCase{"map32 and array32",
                 {0xDF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0x6B, 0xDD, 0x00, 0x00, 0x00, 0x00},
                 "{k:[]}",
                 12},
        PackCase{"members in byte order",
                 {0x83, 0xA1, 0x62, 0x01, 0xA1, 0x61, 0x02, 0xA1, 0x42, 0x03},
                 "{B:i:3,a:i:2,b:i:1}",
                 10},
        PackCase{
            "nested containers", {0x92, 0x81, 0xA1, 0x78, 0x91, 0x90, 0x80}, "[{x:[[]]},{}]", 7},
        // Partial input: what was read stays and counts as success.
        PackCase{"ends inside array", {0x92, 0x01}, "[i:1]", 2},
        PackCase{"ends after key", {0x81, 0xA1, 0x61}, "{}", 3},
        PackCase{"ends inside nested map", {0x91, 0x82, 0xA1, 0x61, 0x01}, "[{a:i:1}]", 5},
        // Trailing bytes stay unread.
        PackCase{"trailing bytes", {0x01, 0x02}, "i:1", 1},
        PackCase{"trailing after container", {0x91, 0x01, 0xC1, 0xC1}, "[i:1]", 2},
        PackCase{"trailing after empty map", {0x80, 0x01}, "{}", 1},
        // Repeated keys reuse the member.
        PackCase{"later array overwrites by position",
                 {0x82, 0xA1, 0x61, 0x93, 0x01, 0x02, 0x03, 0xA1, 0x61, 0x91, 0x09},
                 "{a:[i:9,i:2,i:3]}",
                 11},
        PackCase{"later scalar replaces", {0x82, 0xA1, 0x61, 0x01, 0xA1, 0x61, 0x02}, "{a:i:2}", 7},
        PackCase{"later nil keeps", {0x82, 0xA1, 0x61, 0x01, 0xA1, 0x61, 0xC0}, "{a:i:1}", 7},
        PackCase{"later map merges",
                 {0x82, 0xA1, 0x61, 0x81, 0xA1, 0x78, 0x01, 0xA1, 0x61, 0x81, 0xA1, 0x79, 0x02},
                 "{a:{x:i:1,y:i:2}}",
                 13},
        PackCase{"later map replaces array",
                 {0x82, 0xA1, 0x61, 0x91, 0x01, 0xA1, 0x61, 0x81, 0xA1, 0x79, 0x02},
                 "{a:{y:i:2}}",
                 11},
        PackCase{"later array replaces scalar",
                 {0x82, 0xA1, 0x61, 0x05, 0xA1, 0x61, 0x91, 0x02},
                 "{a:[i:2]}",
                 8},
        // A repeated key writes into its member pair by pair, in input order:
        // k is replaced by 5 and then by a map, nothing of {x:1} survives.
        PackCase{"repeated key inside a merged map replays in order",
                 {0x82, 0xA1, 0x61, 0x81, 0xA1, 0x6B, 0x81, 0xA1, 0x78, 0x01, 0xA1,
                  0x61, 0x82, 0xA1, 0x6B, 0x05, 0xA1, 0x6B, 0x81, 0xA1, 0x79, 0x02},
                 "{a:{k:{y:i:2}}}",
                 22},
        PackCase{"merged map merges its own maps",
                 {0x82, 0xA1, 0x61, 0x81, 0xA1, 0x6B, 0x81, 0xA1, 0x78, 0x01, 0xA1, 0x61, 0x81,
                  0xA1, 0x6B, 0x81, 0xA1, 0x79, 0x02},
                 "{a:{k:{x:i:1,y:i:2}}}",
                 19},
        PackCase{"overwritten element merges a map",
                 {0x82, 0xA1, 0x61, 0x92, 0x81, 0xA1, 0x78, 0x01, 0x07, 0xA1, 0x61, 0x91, 0x81,
                  0xA1, 0x79, 0x02},
                 "{a:[{x:i:1,y:i:2},i:7]}",
                 16},
        PackCase{"repeated key holding a map inside an array",
                 {0x91, 0x83, 0xA1, 0x62, 0x01, 0xA1, 0x61, 0x80, 0xA1, 0x62, 0x92, 0xC0, 0x03},
                 "[{a:{},b:[null,i:3]}]",
                 13},
        PackCase{"names that differ past eight bytes",
                 {0x83, 0xA9, 'p', 'r', 'e', 'f', 'i', 'x', 'e', 'd', 'b',
                  0x01, 0xA9, 'p', 'r', 'e', 'f', 'i', 'x', 'e', 'd', 'a',
                  0x02, 0xA8, 'p', 'r', 'e', 'f', 'i', 'x', 'e', 'd', 0x03},
                 "{prefixed:i:3,prefixeda:i:2,prefixedb:i:1}",
                 33},
        PackCase{"a name and its extensions",
                 {0x83, 0xA3, 'a', 'b', 'c', 0x01, 0xA1, 'a', 0x02, 0xA2, 'a', 'b', 0x03},
                 "{a:i:2,ab:i:3,abc:i:1}",
                 13},
        PackCase{"names that end at NUL are the same member",
                 {0x82, 0xA2, 'k', 0x00, 0x01, 0xA3, 'k', 0x00, 'z', 0x02},
                 "{k:i:2}",
                 10},
        PackCase{"ends inside a map inside an array inside a map",
                 {0x81, 0xA1, 0x61, 0x92, 0x82, 0xA1, 0x79, 0x01, 0xA1, 0x78},
                 "{a:[{y:i:1}]}",
                 10},
        // Every scalar as a member and as an element: most are written
        // straight into their node, the rest the long way.
        PackCase{
            "scalars as members",
            {0x8F, 0xA1, 'a',  0xCC, 0xC8, 0xA1, 'b',  0xCD, 0x12, 0x34, 0xA1, 'c',  0xCE, 0x00,
             0x01, 0x00, 0x00, 0xA1, 'd',  0xCF, 0,    0,    0,    1,    0,    0,    0,    0,
             0xA1, 'e',  0xD0, 0x80, 0xA1, 'f',  0xD1, 0xFF, 0xFE, 0xA1, 'g',  0xD2, 0xFF, 0xFF,
             0xFF, 0xFD, 0xA1, 'h',  0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xA1,
             'i',  0xCB, 0x3F, 0xF8, 0,    0,    0,    0,    0,    0,    0xA1, 'j',  0xCA, 0x3F,
             0xC0, 0x00, 0x00, 0xA1, 'k',  0xC3, 0xA1, 'l',  0xC0, 0xA1, 'm',  0xD9, 0x02, 'h',
             'i',  0xA1, 'n',  0xDA, 0x00, 0x01, 'z',  0xA1, 'o',  0xC4, 0x01, 0x07},
            "{a:u:200,b:u:4660,c:u:65536,d:u:4294967296,e:i:-128,f:i:-2,g:i:-3,h:i:-4,"
            "i:f:1.5,j:f:1.5,k:true,l:null,m:\"hi\",n:\"z\",o:b:07}",
            96},
        PackCase{
            "scalars as elements",
            {0x9F, 0xCC, 0xC8, 0xCD, 0x12, 0x34, 0xCE, 0x00, 0x01, 0x00, 0x00, 0xCF, 0,    0,
             0,    1,    0,    0,    0,    0,    0xD0, 0x80, 0xD1, 0xFF, 0xFE, 0xD2, 0xFF, 0xFF,
             0xFF, 0xFD, 0xD3, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFC, 0xCB, 0x3F, 0xF8,
             0,    0,    0,    0,    0,    0,    0xCA, 0x3F, 0xC0, 0x00, 0x00, 0xC2, 0xC0, 0xD9,
             0x02, 'h',  'i',  0xDA, 0x00, 0x01, 'z',  0xC4, 0x01, 0x07},
            "[u:200,u:4660,u:65536,u:4294967296,i:-128,i:-2,i:-3,i:-4,f:1.5,f:1.5,false,"
            "null,\"hi\",\"z\",b:07]",
            66},
        PackCase{
            "empty containers as members and elements",
            {0x83, 0xA1, 'a', 0x80, 0xA1, 'b', 0x90, 0xA1, 'c', 0x93, 0x80, 0x90, 0xDC, 0x00, 0x00},
            "{a:{},b:[],c:[{},[],[]]}",
            15},
        PackCase{"root empty array", {0x90, 0x01}, "[]", 1},
        // An empty container under a repeated key merges nothing into one
        // of its kind and replaces anything else.
        PackCase{"later empty array keeps the elements",
                 {0x82, 0xA1, 'a', 0x92, 0x01, 0x02, 0xA1, 'a', 0x90},
                 "{a:[i:1,i:2]}",
                 9},
        PackCase{"later empty map keeps the members",
                 {0x82, 0xA1, 'a', 0x81, 0xA1, 'x', 0x01, 0xA1, 'a', 0x80},
                 "{a:{x:i:1}}",
                 10},
        PackCase{"later empty map replaces a scalar",
                 {0x82, 0xA1, 'a', 0x01, 0xA1, 'a', 0x80},
                 "{a:{}}",
                 7},
        PackCase{"later empty array replaces a map",
                 {0x82, 0xA1, 'a', 0x81, 0xA1, 'x', 0x01, 0xA1, 'a', 0xDC, 0x00, 0x00},
                 "{a:[]}",
                 12},
        PackCase{"later empty map replaces an array",
                 {0x82, 0xA1, 'a', 0x91, 0x01, 0xA1, 'a', 0xDE, 0x00, 0x00},
                 "{a:{}}",
                 10},
        PackCase{"empty containers inside a merged map",
                 {0x82, 0xA1, 'a', 0x82, 0xA1, 'k', 0x91, 0x01, 0xA1, 'm',
                  0x05, 0xA1, 'a', 0x82, 0xA1, 'k', 0x90, 0xA1, 'm',  0x80},
                 "{a:{k:[i:1],m:{}}}",
                 20},
        PackCase{"empty containers over elements of a merged array",
                 {0x82, 0xA1, 'a', 0x92, 0x91, 0x01, 0x02, 0xA1, 'a', 0x92, 0x90, 0x80},
                 "{a:[[i:1],{}]}",
                 12},
        // Texts and names end at a NUL wherever it lies, with the input
        // going on past them or ending right behind them.
        PackCase{"NUL at each place of short texts",
                 {0x96, 0xA1, 0x00, 0xA2, 'a', 0x00, 0xA7, 'a', 'b',  'c', 'd',  'e',
                  'f',  0x00, 0xA8, 'a',  'b', 'c',  'd',  'e', 'f',  'g', 0x00, 0xA8,
                  'a',  'b',  'c',  'd',  'e', 'f',  'g',  'h', 0xA3, 'x', 0x00, 'y'},
                 "[\"\",\"a\",\"abcdef\",\"abcdefg\",\"abcdefgh\",\"x\"]",
                 36},
        PackCase{"NUL in a second word and past 32 bytes",
                 {0x92, 0xB8, 'a', 'b', 'c', 'd', 'e', 'f',  'g', 'h', 'i', 'j', 'k',  'l',
                  'm',  0x00, 'o', 'p', 'q', 'r', 's', 't',  'u', 'v', 'w', 'x', 0xD9, 40,
                  '0',  '1',  '2', '3', '4', '5', '6', '7',  '8', '9', '0', '1', '2',  '3',
                  '4',  '5',  '6', '7', '8', '9', '0', '1',  '2', '3', '4', '5', '6',  '7',
                  '8',  '9',  '0', '1', '2', '3', '4', 0x00, '6', '7', '8', '9'},
                 "[\"abcdefghijklm\",\"01234567890123456789012345678901234\"]",
                 68},
        PackCase{"NUL in longer texts",
                 {0x93, 0xAC, 'a', 'b',  'c', 'd',  'e', 'f', 'g', 'h', 'i', 'j', 0x00, 'k', 0xB4,
                  'a',  'b',  'c', 'd',  'e', 'f',  'g', 'h', 'i', 'j', 'k', 'l', 'm',  'n', 'o',
                  'p',  'q',  'r', 0x00, 't', 0xA9, 'a', 'b', 'c', 'd', 'e', 'f', 'g',  'h', 'i'},
                 "[\"abcdefghij\",\"abcdefghijklmnopqr\",\"abcdefghi\"]",
                 45},
        PackCase{"NUL in member texts and names",
                 {0x84, 0xA2, 'a', 0x00, 0xA3, 'v', 0x00, 'w',  0xA1, 0x00, 0x01, 0xA9, 'l', 'o',
                  'n',  'g',  'n', 'a',  'm',  'e', 0x00, 0x02, 0xA1, 'z',  0xA2, 'q',  0x00},
                 "{:i:1,a:\"v\",longname:i:2,z:\"q\"}",
                 27},
        PackCase{"ends inside a repeated member",
                 {0x82, 0xA1, 0x61, 0x82, 0xA1, 0x78, 0x01, 0xA1, 0x79, 0x02, 0xA1, 0x61, 0x82,
                  0xA1, 0x7A, 0x03},
                 "{a:{x:i:1,y:i:2,z:i:3}}",
                 16}));

// One input that must fail. `message` is the whole error text, and `consumed` equals the position
// named in it: the count of bytes read when the fault was found.
struct PackErrorCase {
    const char* name;
    Bytes input;
    const char* message;
    std::size_t consumed;
};

class MessagePackErrorTest : public ::testing::TestWithParam<PackErrorCase> {};

// Checks the three ways a failure is told: the error text, the value and the count of bytes read.
TEST_P(MessagePackErrorTest, FailsWithPosition) {
    const PackErrorCase& c = GetParam();
    std::size_t consumed = 12345;
    const ValueResult result = ReadMessagePack(c.input.data(), c.input.size(), &consumed);
    ASSERT_FALSE(result.Ok()) << c.name;
    EXPECT_EQ(result.ErrorText(), c.message) << c.name;
    // A failed result still has a value, an object whose single member `error` holds the text.
    // Nothing read before the fault may show in it, which the comparison of the whole tree makes
    // sure of.
    EXPECT_EQ(ValueText(result.GetValue()), std::string("{error:\"") + c.message + "\"}");
    EXPECT_EQ(consumed, c.consumed) << c.name;
}

// The position stands on the last byte that could be read as a whole field. {0xDA, 0x00} within a
// key lacks part of its length, so the type byte is named; {0xDA, 0x01, 0x00, 0x61} has its
// length, 0x0100 = 256, but not the text, so position 3, the end of the length, is named. Cut
// floating-point numbers are reported as integers of their width: in "float64 member truncated"
// 0xCB is the seventh byte and one of its eight bytes follows, which gives a 64-bit integer at
// position 7.
INSTANTIATE_TEST_SUITE_P(
    Errors, MessagePackErrorTest,
    ::testing::Values(
        PackErrorCase{"never used", {0xC1}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{
            "ext8", {0x91, 0xC7, 0x01, 0x01, 0x00}, "Invalid MessagePack data at position 2.", 2},
        PackErrorCase{"ext16", {0xC8}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"ext32", {0xC9}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"fixext1", {0xD4, 0x01, 0x01}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"fixext16", {0xD8}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"integer key",
                      {0x81, 0x01, 0x02},
                      "Invalid MessagePack data at position 2. Map keys must be strings.",
                      2},
        PackErrorCase{"nil key",
                      {0x81, 0xC0, 0x02},
                      "Invalid MessagePack data at position 2. Map keys must be strings.",
                      2},
        PackErrorCase{"bin key",
                      {0x92, 0x00, 0x81, 0xC4, 0x00},
                      "Invalid MessagePack data at position 4. Map keys must be strings.",
                      4},
        PackErrorCase{"uint8 truncated",
                      {0xCC},
                      "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"int8 truncated",
                      {0x91, 0xD0},
                      "Invalid MessagePack data. 8-bit integer value at position 2 is truncated.",
                      2},
        PackErrorCase{"uint16 truncated",
                      {0xCD, 0x01},
                      "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"lone uint16",
                      {0xCD},
                      "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"float32 truncated",
                      {0xCA, 0x00, 0x00, 0x00},
                      "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"float64 truncated",
                      {0xCB, 0x00},
                      "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"int64 truncated",
                      {0xD3, 0, 0, 0, 0, 0, 0, 0},
                      "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"str8 length truncated",
                      {0xD9},
                      "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"array16 count truncated",
                      {0xDC, 0x00},
                      "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"map32 count truncated",
                      {0xDF, 0x00, 0x00, 0x01},
                      "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"key length truncated",
                      {0x81, 0xDA, 0x00},
                      "Invalid MessagePack data. 16-bit integer value at position 2 is truncated.",
                      2},
        PackErrorCase{"fixstr truncated",
                      {0xA5, 0x61, 0x62},
                      "Invalid MessagePack data. String of size 5 at position 1 is truncated.",
                      1},
        PackErrorCase{"key truncated",
                      {0x81, 0xA3, 0x61},
                      "Invalid MessagePack data. String of size 3 at position 2 is truncated.",
                      2},
        PackErrorCase{"str16 truncated",
                      {0xDA, 0x01, 0x00, 0x61},
                      "Invalid MessagePack data. String of size 256 at position 3 is truncated.",
                      3},
        PackErrorCase{"bin8 truncated",
                      {0xC4, 0x02, 0x00},
                      "Invalid MessagePack data. Raw bytes of size 2 at position 2 are truncated.",
                      2},
        // Fields cut short inside containers, where most scalars are
        // written straight into their node.
        PackErrorCase{"uint16 member truncated",
                      {0x81, 0xA1, 'a', 0xCD, 0x01},
                      "Invalid MessagePack data. 16-bit integer value at position 4 is truncated.",
                      4},
        PackErrorCase{"float64 member truncated",
                      {0x82, 0xA1, 'a', 0x01, 0xA1, 'b', 0xCB, 0x00},
                      "Invalid MessagePack data. 64-bit integer value at position 7 is truncated.",
                      7},
        PackErrorCase{"int32 element truncated",
                      {0x92, 0x01, 0xD2, 0x00, 0x00},
                      "Invalid MessagePack data. 32-bit integer value at position 3 is truncated.",
                      3},
        PackErrorCase{"str8 member truncated",
                      {0x81, 0xA1, 'a', 0xD9, 0x05, 'x'},
                      "Invalid MessagePack data. String of size 5 at position 5 is truncated.",
                      5},
        PackErrorCase{"str16 element length truncated",
                      {0x91, 0xDA, 0x00},
                      "Invalid MessagePack data. 16-bit integer value at position 2 is truncated.",
                      2},
        PackErrorCase{"fixstr element truncated",
                      {0x92, 0xA1, 'x', 0xA4, 'a'},
                      "Invalid MessagePack data. String of size 4 at position 4 is truncated.",
                      4},
        PackErrorCase{"bad byte after an empty map member",
                      {0x82, 0xA1, 'a', 0x80, 0xA1, 'b', 0xC1},
                      "Invalid MessagePack data at position 7.",
                      7},
        PackErrorCase{"error deep inside discards the tree",
                      {0x82, 0xA1, 0x61, 0x92, 0x01, 0x81, 0xA1, 0x62, 0xC1},
                      "Invalid MessagePack data at position 9.",
                      9}));

// The running total of bytes ever allocated, which frees do not lower; LiveMemory subtracts those
// itself. The difference of two calls therefore also counts blocks that were given back in
// between. It is signed so that differences compare with signed bounds.
std::int64_t AllocatedBytes() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return static_cast<std::int64_t>(stats.bytesAllocated);
}

// A few bytes that announce gigantic contents: the reader must fail or stop
// at once, allocating nothing on the strength of the announcement.
TEST(MessagePackReaderTest, HugeAnnouncementsAllocateNothing) {
    // A case here may succeed or fail, unlike those of the two tables, so the message also serves
    // as the switch between the two.
    struct Case {
        const char* name;
        Bytes input;
        const char* message;  // null: success
        std::size_t consumed;
    };
    // A string or blob announces bytes, which can be held against what is left of the input, so it
    // fails as truncated. An array or map whose items are missing merely ends early and counts as
    // success. The positions include the length: 0xDB and its four bytes give 5, and the 0x81 in
    // front of the key makes it 6.
    const Case cases[] = {
        {"4 GiB string",
         {0xDB, 0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid MessagePack data. String of size 4294967295 at position 5 is truncated.",
         5},
        {"4 GiB blob",
         {0xC6, 0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid MessagePack data. Raw bytes of size 4294967295 at position 5 are truncated.",
         5},
        {"4 GiB key",
         {0x81, 0xDB, 0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid MessagePack data. String of size 4294967295 at position 6 is truncated.",
         6},
        {"2^32-1 elements", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, 5},
        {"2^32-1 pairs", {0xDF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, 5},
        {"2^32-1 elements, one present", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, nullptr, 6},
    };
    for (const Case& c : cases) {
        // Taken anew for each case, since the total keeps growing from one to the next.
        const std::int64_t before = AllocatedBytes();
        std::size_t consumed = 0;
        {
            const ValueResult result = ReadMessagePack(c.input.data(), c.input.size(), &consumed);
            if (c.message == nullptr) {
                EXPECT_TRUE(result.Ok()) << c.name << ": " << result.ErrorText();
            } else {
                EXPECT_EQ(result.ErrorText(), c.message) << c.name;
            }
            // Even one byte for each of the 4294967295 announced items would go far past these 64
            // KiB, while a small tree or an error text fits well within them. As the total counts
            // freed blocks too, a large block taken and given back during the read would show as
            // well.
            EXPECT_LT(AllocatedBytes() - before, 64 * 1024) << c.name;
        }
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

// Nesting costs frames on the heap, never machine stack.
TEST(MessagePackReaderTest, DeepNestingWithoutRecursion) {
    // 0x91 is an array of one element, so a run of them is one array inside the other, and 0x2A at
    // the end is the number 42 in the innermost. The input is 200001 bytes long, all of which must
    // be consumed.
    constexpr std::size_t kLevels = 200000;
    Bytes input(kLevels, 0x91);
    input.push_back(0x2A);
    std::size_t consumed = 0;
    const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(consumed, input.size());
    // The tree is walked down in a loop, so the check itself needs no stack for each level either.
    const Value* node = &result.GetValue();
    std::size_t depth = 0;
    while (node->Kind() == ValueKind::Collection) {
        // Makes sure there is an element to step into before the next line takes it. An array that
        // came out empty would stop the test here.
        ASSERT_EQ(node->Size(), 1u);
        node = &node->GetElement(0);
        ++depth;
    }
    // A tree cut short or flattened would end the walk early with a smaller depth; the value below
    // then tells that the walk ended at the number itself.
    EXPECT_EQ(depth, kLevels);
    EXPECT_EQ(node->GetSigned(), 42);
}

// Maps written with many members, in a scrambled order, some names more
// than once: the reader must give what writing every pair into the tree one
// by one gives (a later scalar replaces, a later nil keeps), in name order.
TEST(MessagePackReaderTest, LargeMapsMatchPairByPairWriting) {
    for (const std::size_t pairs :
         {std::size_t{15}, std::size_t{17}, std::size_t{40}, std::size_t{300}, std::size_t{5000}}) {
        // With `distinct` equal to `pairs` each name comes once. With a third and one more, names
        // come again about three times: 40 pairs share 14 names, for example.
        for (const std::size_t distinct : {pairs, pairs / 3 + 1}) {
            // The count is written in two bytes, high one first, whatever its size: 5000 becomes
            // 0x13 0x88. The three-byte header thus stays the same for small and large maps.
            Bytes input{0xDE, static_cast<std::uint8_t>(pairs >> 8),
                        static_cast<std::uint8_t>(pairs)};
            Value expected;
            expected.MakeStructure();
            for (std::size_t i = 0; i < pairs; ++i) {
                // Names of different lengths that share long beginnings.
                const std::size_t n = (i * 7919) % distinct;
                // For n = 23 this gives "member_3xxx23": the last digit, n % 4 letters and then n
                // itself, which keeps the names apart. The factor 7919 shares no divisor with any
                // `distinct` used here, so the first `distinct` pairs take each n once, in a
                // scattered order. The size check further down relies on that.
                const std::string name = "member_" + std::to_string(n % 10) +
                                         std::string(n % 4, 'x') + std::to_string(n);
                // This header has room for lengths up to 31. The longest name here has 15 bytes: 7
                // for the beginning, one digit, three letters and four digits of n.
                input.push_back(static_cast<std::uint8_t>(0xA0 | name.size()));
                input.insert(input.end(), name.begin(), name.end());
                // Each fifth pair holds nil. On the expected side the member is still addressed,
                // which creates it empty if it is new and leaves its value alone if it is not. A
                // name that never gets anything but nil therefore counts in the size as well.
                if (i % 5 == 4) {
                    input.push_back(0xC0);
                    (void)expected.Member(name);
                } else {
                    // The value is the number of the pair, so the tree shows which of several
                    // pairs with one name was the last to write. 0xCD is an unsigned format, hence
                    // SetUnsigned on the other side.
                    input.insert(input.end(), {0xCD, static_cast<std::uint8_t>(i >> 8),
                                               static_cast<std::uint8_t>(i)});
                    expected.Member(name).SetUnsigned(i);
                }
            }
            std::size_t consumed = 0;
            const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
            ASSERT_TRUE(result.Ok()) << result.ErrorText();
            EXPECT_EQ(consumed, input.size());
            // Told apart from the comparison of trees below: a name lost or kept twice shows here
            // as a plain number, even for 5000 pairs.
            EXPECT_EQ(result.GetValue().Size(), distinct) << pairs;
            EXPECT_EQ(ValueText(result.GetValue()), ValueText(expected))
                << pairs << " " << distinct;
        }
    }
}

// Blocks and bytes held at one moment. Both are compared, since a block could be missing while the
// bytes happen to agree, or the other way round.
struct Balance {
    std::uint64_t liveBlocks;
    std::uint64_t liveBytes;
};

// Unlike AllocatedBytes this goes down again when memory is freed, which is what a check for
// blocks left behind needs.
Balance LiveMemory() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return {stats.allocations - stats.frees, stats.bytesAllocated - stats.bytesFreed};
}

// What is staged when a read fails or ends early is given back: the
// plug-in's counters are where they were once the result is gone.
TEST(MessagePackReaderTest, StagedMembersGoBackOnFailure) {
    // A map of 40 pairs (indexed names) inside a map inside an array,
    // holding strings, arrays and maps, followed by `tail`.
    const auto input = [](const Bytes& tail) {
        // An array of one, in it a map of one pair with the key "o", and as its value a map
        // announcing 0x0028 = 40 pairs. The loop writes 39 of them; the last one is left to
        // `tail`, so each case decides how the map ends.
        Bytes bytes{0x91, 0x81, 0xA1, 'o', 0xDE, 0x00, 0x28};
        for (int i = 0; i < 39; ++i) {
            // Two-letter names, the first letter running fastest: 0 gives "aa", 25 "za", 26 "ab"
            // and 38 "mb". All 39 differ, and none equals the one-letter "z" of the tails, so the
            // sizes expected below count no repeated names.
            bytes.insert(bytes.end(), {0xA2, static_cast<std::uint8_t>('a' + i % 26),
                                       static_cast<std::uint8_t>('a' + i / 26)});
            // The values take turns between a text, an array that holds a map and a number, and a
            // map with a floating-point member, so at the moment of failure there are finished
            // members of each of these sorts to give back.
            switch (i % 3) {
                case 0:
                    bytes.insert(bytes.end(), {0xA5, 't', 'e', 'x', 't',
                                               static_cast<std::uint8_t>('0' + i % 10)});
                    break;
                case 1:
                    bytes.insert(bytes.end(), {0x92, 0x81, 0xA1, 'k', 0xA1, 'v', 0x01});
                    break;
                default:
                    bytes.insert(bytes.end(), {0x81, 0xA1, 'n', 0xCB, 0, 0, 0, 0, 0, 0, 0, 0});
                    break;
            }
        }
        bytes.insert(bytes.end(), tail.begin(), tail.end());
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes tail;
        bool ok;
        std::size_t members;  // of the map of 40 pairs
    };
    // A key without its value names no member, hence 39 where the input ends after "z". In the
    // case after it, z already has its map with q in it when the input ends, so it counts and 40
    // are there. The remaining cases fail within the fortieth pair, after 39 members have been
    // read.
    const Case cases[] = {
        {"complete", {0xA1, 'z', 0x01}, true, 40},
        {"ends after the last key", {0xA1, 'z'}, true, 39},
        {"ends inside a last map", {0xA1, 'z', 0x82, 0xA1, 'q', 0xA1, 'w'}, true, 40},
        {"bad key", {0x01}, false, 0},
        {"bad value inside a last map", {0xA1, 'z', 0x81, 0xA1, 'q', 0xC1}, false, 0},
        {"truncated text", {0xA1, 'z', 0xA4, 'a'}, false, 0},
        {"truncated number", {0xA1, 'z', 0xCF, 0x00, 0x01}, false, 0},
        {"truncated text length", {0xA1, 'z', 0xDA, 0x01}, false, 0},
        {"bad value", {0xA1, 'z', 0xC7}, false, 0},
        {"truncated blob", {0xA1, 'z', 0xC4, 0x03, 0x00}, false, 0},
    };
    for (const Case& c : cases) {
        const Bytes bytes = input(c.tail);
        // Taken when the input is already built, so the difference covers the read and its result
        // and nothing of the preparation.
        const Balance before = LiveMemory();
        {
            // The count of bytes read isn't wanted here; the reader takes a null pointer for it.
            const ValueResult result = ReadMessagePack(bytes.data(), bytes.size(), nullptr);
            EXPECT_EQ(result.Ok(), c.ok) << c.name << ": " << result.ErrorText();
            if (c.ok) {
                EXPECT_EQ(result.GetValue().GetElement(0).FindMember("o").Size(), c.members)
                    << c.name;
            }
        }
        // The block above has ended and the result with it. This has to balance for the reads that
        // succeed, too: a tree gives back all it holds.
        const Balance after = LiveMemory();
        EXPECT_EQ(after.liveBlocks, before.liveBlocks) << c.name;
        EXPECT_EQ(after.liveBytes, before.liveBytes) << c.name;
    }
}

// Arrays nested inside each other, each announcing far more elements than
// the input holds: the elements they take ahead all together stay within
// the bytes left, so what a read allocates grows with the input, not with
// its depth times its size.
TEST(MessagePackReaderTest, NestedAnnouncementsReserveWithinTheInput) {
    // Arrays announcing 65535 and 65536 elements, and a map of one pair with an empty key whose
    // value is an array announcing 4096. Repeated end to end, each unit becomes the first element
    // of the array that the unit before it opened.
    for (const Bytes& unit : {Bytes{0xDC, 0xFF, 0xFF}, Bytes{0xDD, 0x00, 0x01, 0x00, 0x00},
                              Bytes{0x81, 0xA0, 0xDC, 0x10, 0x00}}) {
        Bytes input;
        // Units of 3 bytes give 10000 levels, those of 5 bytes 6000 repetitions. If each level
        // took room for as many elements as there are bytes left, 10000 levels with 15000 bytes
        // left on average would take 150 million elements.
        while (input.size() < 30000) {
            input.insert(input.end(), unit.begin(), unit.end());
        }
        const std::int64_t before = AllocatedBytes();
        std::size_t consumed = 0;
        {
            const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
            // The innermost array has no elements at all, and those around it have one of the many
            // announced. Ending early like this is success.
            EXPECT_TRUE(result.Ok()) << result.ErrorText();
        }
        EXPECT_EQ(consumed, input.size());
        // For 30000 bytes of input this allows 6 million bytes. The result is already gone, but
        // the total doesn't fall with it, so the bound covers what was allocated during the whole
        // read.
        EXPECT_LT(AllocatedBytes() - before, static_cast<std::int64_t>(200 * input.size()))
            << int{unit[0]};
    }
}

// Writes a random document: maps drawn from a few shapes of keys (so that
// lists of alike maps, maps under the same key, repeated keys and maps that
// start alike and then differ all occur), arrays of such maps, numbers,
// texts and nils.
class DocumentWriter {
public:
    // The state must not be zero, as Next would then give zeros for ever; the added 1 sees to that
    // for seed 0. The same seed gives the same document, so a failure that names its seed can be
    // run again.
    explicit DocumentWriter(std::uint32_t seed) : state_(seed * 2654435761u + 1) {}

    // Appends one item to `out`. The formats it uses are the ones WriteInto understands, so a new
    // one has to be added in both places.
    void Write(Bytes& out, int depth) {
        // Containers only while the document is small and shallow.
        const std::uint32_t kind = depth >= 5 || out.size() > 6000 ? Next(4) : Next(9);
        // Kinds 0 to 3 are scalars, 4 and 5 lists, 6 to 8 maps. From depth 5 on, or once 6000
        // bytes are written, the draw is from the scalars alone. Containers already open still get
        // all their items, so that their announced counts stay true, and the document can end up
        // somewhat longer than that.
        switch (kind) {
            case 0:
                out.push_back(static_cast<std::uint8_t>(Next(128)));
                return;
            case 1:
                out.push_back(0xC0);
                return;
            case 2: {
                static constexpr const char* kTexts[] = {"", "x", "name", "a longer text value"};
                const std::string text = kTexts[Next(4)];
                // The longest of the texts has 19 bytes, which fits the 31 this header can hold.
                out.push_back(static_cast<std::uint8_t>(0xA0 | text.size()));
                out.insert(out.end(), text.begin(), text.end());
                return;
            }
            case 3:
                // The drawn byte is the high one: 2 gives 0x0201 = 513.
                out.insert(out.end(), {0xCD, static_cast<std::uint8_t>(Next(256)), 0x01});
                return;
            case 4:
            case 5: {
                // A list of maps of one shape, or of anything.
                const std::uint32_t count = Next(6) == 0 ? 17 + Next(30) : Next(8);
                // One list in six or so has 17 to 46 items and needs the longer header, the others
                // have 0 to 7.
                ArrayHeader(out, count);
                const std::uint32_t shape = Next(kShapes);
                // About two lists in three keep to the one shape drawn above; the others draw each
                // item by itself.
                const bool alike = Next(3) != 0;
                for (std::uint32_t i = 0; i < count; ++i) {
                    if (alike) {
                        WriteMap(out, depth + 1, shape);
                    } else {
                        Write(out, depth + 1);
                    }
                }
                return;
            }
            default:
                WriteMap(out, depth + 1, Next(kShapes));
                return;
        }
    }

private:
    static constexpr std::uint32_t kShapes = 6;

    // `depth` is already that of the values: the callers add the one for the map, so it is passed
    // on below as it is.
    void WriteMap(Bytes& out, int depth, std::uint32_t shape) {
        // Built once and shared by all writers. The shapes with a name twice, with names that end
        // at a NUL and with many names stand beside short plain ones.
        static const std::vector<std::vector<std::string>> kShapeKeys = [] {
            std::vector<std::vector<std::string>> shapes = {
                {"id", "name", "tags"},
                {"b", "a", "c", "a"},
                {"zeta", "alpha", "mid", "beta", "omega", "kappa", "gamma"},
                {"", "k", "k2", "k\0x"},
                {},
                {}};
            for (int i = 0; i < 20; ++i) {
                // 7 and 20 share no divisor, so this gives the 20 names once each, out of order:
                // 0, 7, 14, 1 and so on.
                shapes[4].push_back("field_" + std::to_string((i * 7) % 20));
            }
            for (int i = 0; i < 70; ++i) {
                // 70 keys over 50 names: the first 50 are all different, the last 20 repeat the
                // first 20. Together with the header for 16 and more pairs this gives large maps
                // with repeated names.
                shapes[5].push_back("m" + std::to_string((i * 13) % 50));
            }
            // In the list above the literal is taken as a C string and ends at its NUL, which
            // leaves "k". Given with its length the key keeps all three bytes. As a name it then
            // stands for the member k, which the shape also has under its plain name.
            shapes[3][3] = std::string("k\0x", 3);
            return shapes;
        }();
        // A copy, since the changes below are meant for this one map and the shapes are shared.
        std::vector<std::string> keys = kShapeKeys[shape];
        // Now and then the map drops its last keys, repeats one, or takes
        // another one in.
        if (!keys.empty() && Next(4) == 0) {
            // The new size lies between 0 and one less than the old, so at least one key goes and
            // the map may become empty. That is why the next step asks again whether there is a
            // key to repeat.
            keys.resize(Next(static_cast<std::uint32_t>(keys.size())));
        }
        if (!keys.empty() && Next(5) == 0) {
            keys.push_back(keys[Next(static_cast<std::uint32_t>(keys.size()))]);
        }
        if (Next(6) == 0) {
            // The place is drawn from 0 to the number of keys, the end included, so this also
            // works on a map without keys.
            keys.insert(keys.begin() + Next(static_cast<std::uint32_t>(keys.size()) + 1), "extra");
        }
        // Up to 15 pairs fit into the type byte. The largest map has 70 keys, one repeated and one
        // extra, 72 in all, so the high byte of the longer count can stay 0.
        if (keys.size() < 16) {
            out.push_back(static_cast<std::uint8_t>(0x80 | keys.size()));
        } else {
            out.insert(out.end(), {0xDE, 0x00, static_cast<std::uint8_t>(keys.size())});
        }
        for (const std::string& key : keys) {
            out.push_back(static_cast<std::uint8_t>(0xA0 | key.size()));
            out.insert(out.end(), key.begin(), key.end());
            Write(out, depth);
        }
    }

    // The longer form writes a high byte of 0, so `count` must stay below 256; the lists here have
    // at most 46 items.
    static void ArrayHeader(Bytes& out, std::uint32_t count) {
        if (count < 16) {
            out.push_back(static_cast<std::uint8_t>(0x90 | count));
        } else {
            out.insert(out.end(), {0xDC, 0x00, static_cast<std::uint8_t>(count)});
        }
    }

    // A xorshift step, the result reduced to 0 up to bound - 1. A bound of 0 gives 0 instead of a
    // division by zero.
    std::uint32_t Next(std::uint32_t bound) {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return bound == 0 ? 0 : state_ % bound;
    }

    std::uint32_t state_;
};

// The writes the reader must amount to, one Value operation per item: the
// same rules as the reader's description, applied naively.
std::size_t WriteInto(const Bytes& in, std::size_t at, Value& target) {
    // Takes one whole item at `at`, writes it into `target` and returns the offset behind it,
    // which is where the caller goes on. It expects complete input in the formats DocumentWriter
    // uses; the documents cut short go to the reader alone.
    const std::uint8_t type = in[at++];
    if (type <= 0x7F) {
        target.SetSigned(type);
        return at;
    }
    // Nil writes nothing: a member just created stays empty, and one under a repeated key keeps
    // the value it had.
    if (type == 0xC0) {
        return at;
    }
    if (type == 0xCD) {
        target.SetUnsigned((std::uint64_t{in[at]} << 8) | in[at + 1]);
        return at + 2;
    }
    if (type >= 0xA0 && type <= 0xBF) {
        const std::size_t length = type & 0x1F;
        target.SetString(reinterpret_cast<const char*>(in.data() + at), length);
        return at + length;
    }
    std::size_t count = 0;
    // The smaller types have returned above, so up to 0x8F means 0x80 to 0x8F here, a map with its
    // count in the type byte. What is left besides 0xDE are the arrays, 0x90 to 0x9F and 0xDC.
    const bool isMap = type <= 0x8F || type == 0xDE;
    if (type == 0xDC || type == 0xDE) {
        count = (std::size_t{in[at]} << 8) | in[at + 1];
        at += 2;
    } else {
        count = type & 0x0F;
    }
    if (isMap) {
        // The target may already hold something, when a key comes again. The result matches the
        // reader's merging only because a target that is already of this kind keeps its content
        // here, while any other content gives way.
        target.MakeStructure();
    } else {
        target.MakeCollection();
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (!isMap) {
            // Elements are addressed by position, so a shorter list under a repeated key
            // overwrites the first ones and leaves the rest.
            at = WriteInto(in, at, target.Element(i));
            continue;
        }
        const std::size_t length = in[at++] & 0x1F;
        // The key is passed in its full length, with any NUL in it. For "k\0x" the two trees agree
        // only if Member ends the name at the NUL as the reader does.
        const std::string_view key(reinterpret_cast<const char*>(in.data() + at), length);
        at = WriteInto(in, at + length, target.Member(key));
    }
    return at;
}

TEST(MessagePackReaderTest, RandomDocumentsMatchItemByItemWriting) {
    for (std::uint32_t seed = 1; seed <= 2500; ++seed) {
        DocumentWriter writer(seed);
        Bytes input;
        // Several documents' worth inside one list, so that the maps of one
        // place follow each other.
        input.push_back(0x94);
        for (int i = 0; i < 4; ++i) {
            writer.Write(input, 1);
        }
        Value expected;
        // Reaching exactly the end shows that writer and reference agree on the bytes. Without
        // this a mistake in either would look like one of the reader.
        ASSERT_EQ(WriteInto(input, 0, expected), input.size());
        std::size_t consumed = 0;
        const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
        ASSERT_TRUE(result.Ok()) << seed << ": " << result.ErrorText();
        EXPECT_EQ(consumed, input.size()) << seed;
        ASSERT_EQ(ValueText(result.GetValue()), ValueText(expected)) << "seed " << seed;
        // Cut short anywhere, it reads what is there.
        const std::size_t cut = input.size() * (seed % 7 + 1) / 9;
        // The cut lies between one and seven ninths of the input, so it is always shorter than the
        // whole: seed 1 keeps two ninths. A cut between items, or after a key, is success; one
        // within a number, a length or a text must say that it is truncated. Any other error would
        // mean that the reader lost its place.
        const ValueResult partial = ReadMessagePack(input.data(), cut, &consumed);
        EXPECT_TRUE(partial.Ok() || partial.ErrorText().find("truncated") != std::string::npos)
            << seed << ": " << partial.ErrorText();
    }
}

// Lists whose maps take turns between a few shapes, some of them starting
// with the same key and then going apart, some holding maps that take turns
// too: the keys a map follows are those of an earlier map of its own shape,
// never of one of the others.
TEST(MessagePackReaderTest, MapsTakingTurnsBetweenShapes) {
    // Two turns use the first two shapes, which part after "id". The third adds one with nothing
    // in common, and the fourth one that begins with all the keys of the first and then goes on.
    const std::vector<std::vector<std::string>> shapes = {{"id", "name", "inner"},
                                                          {"id", "other", "x", "inner"},
                                                          {"zeta", "alpha"},
                                                          {"id", "name", "inner", "extra"}};
    const auto key = [](Bytes& out, const std::string& name) {
        out.push_back(static_cast<std::uint8_t>(0xA0 | name.size()));
        out.insert(out.end(), name.begin(), name.end());
    };
    for (const std::size_t turn : {std::size_t{2}, std::size_t{3}, std::size_t{4}}) {
        // A list of 60 maps, so each shape comes round at least 15 times, enough for later maps to
        // follow the keys of earlier ones.
        Bytes input{0xDC, 0x00, 60};
        for (std::size_t i = 0; i < 60; ++i) {
            const std::vector<std::string>& keys = shapes[i % turn];
            input.push_back(static_cast<std::uint8_t>(0x80 | keys.size()));
            for (const std::string& name : keys) {
                key(input, name);
                if (name == "inner") {
                    // A map of the shape of another turn inside.
                    const std::vector<std::string>& inner = shapes[(i + 1) % turn];
                    input.push_back(static_cast<std::uint8_t>(0x80 | inner.size()));
                    // The "inner" of the inner map gets a plain number like its other keys, so the
                    // nesting ends here.
                    for (const std::string& innerName : inner) {
                        key(input, innerName);
                        input.push_back(static_cast<std::uint8_t>(i % 100));
                    }
                } else {
                    // Staying below 100 keeps each value a single byte that reads as a positive
                    // number.
                    input.push_back(static_cast<std::uint8_t>((i * 7 + name.size()) % 100));
                }
            }
        }
        Value expected;
        ASSERT_EQ(WriteInto(input, 0, expected), input.size());
        std::size_t consumed = 0;
        const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
        ASSERT_TRUE(result.Ok()) << result.ErrorText();
        EXPECT_EQ(consumed, input.size());
        EXPECT_EQ(ValueText(result.GetValue()), ValueText(expected)) << turn;
    }
}

// Keys that hold a NUL name the member up to it, also where the maps of a
// list have taught the reader what keys to expect: a key written with a NUL
// is never taken for the expected one whose bytes it starts with, nor the
// other way round.
TEST(MessagePackReaderTest, KeysWithANulInMapsOfAList) {
    // The lengths are given because a literal alone would end at its NUL. As members these keys
    // are "name", "name" again and "na", so the first two must meet in one name and the third,
    // which shares their first two bytes, must not.
    const std::vector<std::string> names = {std::string("name"), std::string("name\0junk", 9),
                                            std::string("na\0me", 5), std::string("id")};
    Bytes input{0xDC, 0x00, 80};
    for (std::size_t i = 0; i < 80; ++i) {
        input.push_back(0x82);
        // The three spellings follow each other, so each map comes right after one whose first key
        // was written differently.
        const std::string& name = names[i % 3];
        input.push_back(static_cast<std::uint8_t>(0xA0 | name.size()));
        input.insert(input.end(), name.begin(), name.end());
        input.push_back(static_cast<std::uint8_t>(i));
        input.insert(input.end(), {0xA2, 'i', 'd', 0x07});
    }
    std::size_t consumed = 0;
    const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(consumed, input.size());
    const Value& list = result.GetValue();
    ASSERT_EQ(list.Size(), 80u);
    for (std::size_t i = 0; i < 80; ++i) {
        // Members come in name order, so id is first although it is written second. Map 2 has the
        // key "na\0me" and must give {id:i:7,na:i:2}.
        const std::string expected = i % 3 == 2 ? "{id:i:7,na:i:" : "{id:i:7,name:i:";
        EXPECT_EQ(ValueText(list.GetElement(i)), expected + std::to_string(i) + "}") << i;
    }
}

// A null pointer counts as no input whatever size comes with it: success, an empty value and a
// count of 0, which has to replace the 7 set before.
TEST(MessagePackReaderTest, NullDataReadsAsEmpty) {
    std::size_t consumed = 7;
    const ValueResult result = ReadMessagePack(nullptr, 10, &consumed);
    EXPECT_TRUE(result.Ok());
    EXPECT_TRUE(result.GetValue().IsEmpty());
    EXPECT_EQ(consumed, 0u);
}

TEST(MessagePackReaderTest, LooksLikeMessagePack) {
    struct Case {
        Bytes bytes;
        bool expected;
    };
    // Only first bytes of maps and arrays are expected to pass: 0x80 to 0x9F and 0xDC to 0xDF,
    // tried at their edges. Numbers and strings are valid MessagePack but are turned down, and so
    // is '{', which begins a JSON object and would also read as the number 123.
    const Case cases[] = {{{}, false},     {{0x80}, true},  {{0x8F}, true},  {{0x90}, true},
                          {{0x9F}, true},  {{0xDC}, true},  {{0xDF}, true},  {{0x7F}, false},
                          {{0xA0}, false}, {{0xDB}, false}, {{0xE0}, false}, {{'{'}, false}};
    for (const Case& c : cases) {
        // Without bytes there is no first one to print, so -1 stands for it. That also makes the
        // printed value an int, which shows as a number and not as a character.
        EXPECT_EQ(LooksLikeMessagePack(c.bytes.data(), c.bytes.size()), c.expected)
            << (c.bytes.empty() ? -1 : c.bytes[0]);
    }
}

}  // namespace
}  // namespace Zarn::Runtime
