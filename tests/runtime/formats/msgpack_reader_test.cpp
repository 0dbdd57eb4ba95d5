#include "runtime/formats/msgpack_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/memory/allocator.h"
#include "runtime/abi/memory_stats.h"
#include "value_text.h"

namespace Zarn::Runtime {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Testing::ValueText;

struct PackCase {
    const char* name;
    Bytes input;
    const char* tree;
    std::size_t consumed;
};

class MessagePackTreeTest : public ::testing::TestWithParam<PackCase> {};

TEST_P(MessagePackTreeTest, BuildsTree) {
    const PackCase& c = GetParam();
    std::size_t consumed = 12345;
    const ValueResult result = ReadMessagePack(c.input.data(), c.input.size(), &consumed);
    ASSERT_TRUE(result.Ok()) << c.name << ": " << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()), c.tree) << c.name;
    EXPECT_EQ(consumed, c.consumed) << c.name;
}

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
                 "[u:4660,u:4294967295,u:18446744073709551615]", 18},
        PackCase{"int8/16/32/64 sign-extend",
                 {0x94, 0xD0, 0x80, 0xD1, 0xFF, 0xFE, 0xD2, 0x80, 0x00, 0x00, 0x00, 0xD3, 0x80,
                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
                 "[i:-128,i:-2,i:-2147483648,i:-9223372036854775808]", 20},
        PackCase{"float32 widened exactly", {0xCA, 0x3F, 0xC0, 0x00, 0x00}, "f:1.5", 5},
        PackCase{"float32 tenth", {0xCA, 0x3D, 0xCC, 0xCC, 0xCD}, "f:0.10000000149011612", 5},
        PackCase{"float64",
                 {0xCB, 0x3F, 0xB9, 0x99, 0x99, 0x99, 0x99, 0x99, 0x9A},
                 "f:0.10000000000000001", 9},
        PackCase{"bools", {0x92, 0xC3, 0xC2}, "[true,false]", 3},
        PackCase{"nil member stays empty", {0x81, 0xA1, 0x61, 0xC0}, "{a:null}", 4},
        PackCase{"root nil", {0xC0}, "null", 1},
        PackCase{"str8/16/32",
                 {0x93, 0xD9, 0x01, 0x61, 0xDA, 0x00, 0x02, 0x62, 0x63, 0xDB, 0x00, 0x00, 0x00,
                  0x00},
                 "[\"a\",\"bc\",\"\"]", 14},
        PackCase{"string ends at NUL", {0xA3, 0x61, 0x00, 0x62}, "\"a\"", 4},
        PackCase{"key ends at NUL", {0x81, 0xA3, 0x6B, 0x00, 0x78, 0x01}, "{k:i:1}", 6},
        PackCase{"bin8/16/32 keep every byte",
                 {0x93, 0xC4, 0x02, 0x00, 0xFF, 0xC5, 0x00, 0x01, 0x61, 0xC6, 0x00, 0x00, 0x00,
                  0x00},
                 "[b:00ff,b:61,b:]", 14},
        PackCase{"map16 and array16 with str8 key",
                 {0xDE, 0x00, 0x01, 0xD9, 0x01, 0x6B, 0xDC, 0x00, 0x01, 0x05}, "{k:[i:5]}", 10},
        PackCase{"map32 and array32",
                 {0xDF, 0x00, 0x00, 0x00, 0x01, 0xA1, 0x6B, 0xDD, 0x00, 0x00, 0x00, 0x00},
                 "{k:[]}", 12},
        PackCase{"members in byte order", {0x83, 0xA1, 0x62, 0x01, 0xA1, 0x61, 0x02, 0xA1, 0x42, 0x03},
                 "{B:i:3,a:i:2,b:i:1}", 10},
        PackCase{"nested containers",
                 {0x92, 0x81, 0xA1, 0x78, 0x91, 0x90, 0x80}, "[{x:[[]]},{}]", 7},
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
                 "{a:[i:9,i:2,i:3]}", 11},
        PackCase{"later scalar replaces", {0x82, 0xA1, 0x61, 0x01, 0xA1, 0x61, 0x02}, "{a:i:2}", 7},
        PackCase{"later nil keeps", {0x82, 0xA1, 0x61, 0x01, 0xA1, 0x61, 0xC0}, "{a:i:1}", 7},
        PackCase{"later map merges",
                 {0x82, 0xA1, 0x61, 0x81, 0xA1, 0x78, 0x01, 0xA1, 0x61, 0x81, 0xA1, 0x79, 0x02},
                 "{a:{x:i:1,y:i:2}}", 13},
        PackCase{"later map replaces array",
                 {0x82, 0xA1, 0x61, 0x91, 0x01, 0xA1, 0x61, 0x81, 0xA1, 0x79, 0x02},
                 "{a:{y:i:2}}", 11},
        PackCase{"later array replaces scalar",
                 {0x82, 0xA1, 0x61, 0x05, 0xA1, 0x61, 0x91, 0x02}, "{a:[i:2]}", 8}));

struct PackErrorCase {
    const char* name;
    Bytes input;
    const char* message;
    std::size_t consumed;
};

class MessagePackErrorTest : public ::testing::TestWithParam<PackErrorCase> {};

TEST_P(MessagePackErrorTest, FailsWithPosition) {
    const PackErrorCase& c = GetParam();
    std::size_t consumed = 12345;
    const ValueResult result = ReadMessagePack(c.input.data(), c.input.size(), &consumed);
    ASSERT_FALSE(result.Ok()) << c.name;
    EXPECT_EQ(result.ErrorText(), c.message) << c.name;
    EXPECT_EQ(ValueText(result.GetValue()), std::string("{error:\"") + c.message + "\"}");
    EXPECT_EQ(consumed, c.consumed) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Errors, MessagePackErrorTest,
    ::testing::Values(
        PackErrorCase{"never used", {0xC1}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"ext8", {0x91, 0xC7, 0x01, 0x01, 0x00},
                      "Invalid MessagePack data at position 2.", 2},
        PackErrorCase{"ext16", {0xC8}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"ext32", {0xC9}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"fixext1", {0xD4, 0x01, 0x01}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"fixext16", {0xD8}, "Invalid MessagePack data at position 1.", 1},
        PackErrorCase{"integer key", {0x81, 0x01, 0x02},
                      "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
        PackErrorCase{"nil key", {0x81, 0xC0, 0x02},
                      "Invalid MessagePack data at position 2. Map keys must be strings.", 2},
        PackErrorCase{"bin key", {0x92, 0x00, 0x81, 0xC4, 0x00},
                      "Invalid MessagePack data at position 4. Map keys must be strings.", 4},
        PackErrorCase{"uint8 truncated", {0xCC},
                      "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"int8 truncated", {0x91, 0xD0},
                      "Invalid MessagePack data. 8-bit integer value at position 2 is truncated.",
                      2},
        PackErrorCase{"uint16 truncated", {0xCD, 0x01},
                      "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"lone uint16", {0xCD},
                      "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"float32 truncated", {0xCA, 0x00, 0x00, 0x00},
                      "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"float64 truncated", {0xCB, 0x00},
                      "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"int64 truncated", {0xD3, 0, 0, 0, 0, 0, 0, 0},
                      "Invalid MessagePack data. 64-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"str8 length truncated", {0xD9},
                      "Invalid MessagePack data. 8-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"array16 count truncated", {0xDC, 0x00},
                      "Invalid MessagePack data. 16-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"map32 count truncated", {0xDF, 0x00, 0x00, 0x01},
                      "Invalid MessagePack data. 32-bit integer value at position 1 is truncated.",
                      1},
        PackErrorCase{"key length truncated", {0x81, 0xDA, 0x00},
                      "Invalid MessagePack data. 16-bit integer value at position 2 is truncated.",
                      2},
        PackErrorCase{"fixstr truncated", {0xA5, 0x61, 0x62},
                      "Invalid MessagePack data. String of size 5 at position 1 is truncated.", 1},
        PackErrorCase{"key truncated", {0x81, 0xA3, 0x61},
                      "Invalid MessagePack data. String of size 3 at position 2 is truncated.", 2},
        PackErrorCase{"str16 truncated", {0xDA, 0x01, 0x00, 0x61},
                      "Invalid MessagePack data. String of size 256 at position 3 is truncated.",
                      3},
        PackErrorCase{"bin8 truncated", {0xC4, 0x02, 0x00},
                      "Invalid MessagePack data. Raw bytes of size 2 at position 2 are truncated.",
                      2},
        PackErrorCase{"error deep inside discards the tree",
                      {0x82, 0xA1, 0x61, 0x92, 0x01, 0x81, 0xA1, 0x62, 0xC1},
                      "Invalid MessagePack data at position 9.", 9}));

std::int64_t AllocatedBytes() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return static_cast<std::int64_t>(stats.bytesAllocated);
}

// A few bytes that announce gigantic contents: the reader must fail or stop
// at once, allocating nothing on the strength of the announcement.
TEST(MessagePackReaderTest, HugeAnnouncementsAllocateNothing) {
    struct Case {
        const char* name;
        Bytes input;
        const char* message;  // null: success
        std::size_t consumed;
    };
    const Case cases[] = {
        {"4 GiB string", {0xDB, 0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid MessagePack data. String of size 4294967295 at position 5 is truncated.", 5},
        {"4 GiB blob", {0xC6, 0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid MessagePack data. Raw bytes of size 4294967295 at position 5 are truncated.", 5},
        {"4 GiB key", {0x81, 0xDB, 0xFF, 0xFF, 0xFF, 0xFF},
         "Invalid MessagePack data. String of size 4294967295 at position 6 is truncated.", 6},
        {"2^32-1 elements", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, 5},
        {"2^32-1 pairs", {0xDF, 0xFF, 0xFF, 0xFF, 0xFF}, nullptr, 5},
        {"2^32-1 elements, one present", {0xDD, 0xFF, 0xFF, 0xFF, 0xFF, 0x07}, nullptr, 6},
    };
    for (const Case& c : cases) {
        const std::int64_t before = AllocatedBytes();
        std::size_t consumed = 0;
        {
            const ValueResult result = ReadMessagePack(c.input.data(), c.input.size(), &consumed);
            if (c.message == nullptr) {
                EXPECT_TRUE(result.Ok()) << c.name << ": " << result.ErrorText();
            } else {
                EXPECT_EQ(result.ErrorText(), c.message) << c.name;
            }
            EXPECT_LT(AllocatedBytes() - before, 64 * 1024) << c.name;
        }
        EXPECT_EQ(consumed, c.consumed) << c.name;
    }
}

// Nesting costs frames on the heap, never machine stack.
TEST(MessagePackReaderTest, DeepNestingWithoutRecursion) {
    constexpr std::size_t kLevels = 200000;
    Bytes input(kLevels, 0x91);
    input.push_back(0x2A);
    std::size_t consumed = 0;
    const ValueResult result = ReadMessagePack(input.data(), input.size(), &consumed);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(consumed, input.size());
    const Value* node = &result.GetValue();
    std::size_t depth = 0;
    while (node->Kind() == ValueKind::Collection) {
        ASSERT_EQ(node->Size(), 1u);
        node = &node->GetElement(0);
        ++depth;
    }
    EXPECT_EQ(depth, kLevels);
    EXPECT_EQ(node->GetSigned(), 42);
}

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
    const Case cases[] = {{{}, false},     {{0x80}, true},  {{0x8F}, true},  {{0x90}, true},
                          {{0x9F}, true},  {{0xDC}, true},  {{0xDF}, true},  {{0x7F}, false},
                          {{0xA0}, false}, {{0xDB}, false}, {{0xE0}, false}, {{'{'}, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(LooksLikeMessagePack(c.bytes.data(), c.bytes.size()), c.expected)
            << (c.bytes.empty() ? -1 : c.bytes[0]);
    }
}

}  // namespace
}  // namespace Zarn::Runtime
