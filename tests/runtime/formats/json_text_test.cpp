// The JSON reader reads its input in place: plain runs of strings and of
// whitespace go a vector or a word at a time, and only strings with escapes
// are decoded into a buffer of its own. These cases put escapes, ends and
// bad bytes at every position around those widths, and read from buffers
// of exactly the text's size, so that a read past the text shows under the
// address sanitizer.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "runtime/formats/json_reader.h"
#include "value_text.h"

namespace Zarn::Runtime {
namespace {

using Testing::ValueText;

// A copy in a block of exactly the text and its NUL.
ValueResult ReadExact(const std::string& text) {
    const std::unique_ptr<char[]> copy(new char[text.size() + 1]);
    std::memcpy(copy.get(), text.c_str(), text.size() + 1);
    return ReadJson(copy.get());
}

std::string PlainRun(std::size_t length, char first) {
    std::string run;
    for (std::size_t i = 0; i < length; ++i) {
        run += static_cast<char>(first + i % 26);
    }
    return run;
}

TEST(JsonTextTest, EscapesAnywhereInStringsOfAnyLength) {
    struct Escape {
        const char* written;
        const char* decoded;
    };
    // One byte, two, three and four bytes decoded, and a quote.
    const Escape escapes[] = {{R"(\n)", "\n"},
                              {R"(\u00e9)", "\xC3\xA9"},
                              {R"(\u20ac)", "\xE2\x82\xAC"},
                              {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
                              {R"(\")", "\""}};
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain = PlainRun(length, 'a');
        for (const Escape& escape : escapes) {
            for (const std::size_t at : {std::size_t{0}, length / 2, length}) {
                const std::string written =
                    plain.substr(0, at) + escape.written + plain.substr(at) + escape.written;
                const std::string decoded =
                    plain.substr(0, at) + escape.decoded + plain.substr(at) + escape.decoded;
                for (const std::string& document :
                     {"\"" + written + "\"", "{\"" + written + "\": \"" + written + "\"}"}) {
                    const ValueResult result = ReadExact(document);
                    ASSERT_TRUE(result.Ok()) << document << " -> " << result.ErrorText();
                    const Value& value = result.GetValue();
                    if (value.Kind() == ValueKind::String) {
                        EXPECT_EQ(value.GetString(), decoded) << document;
                    } else {
                        EXPECT_EQ(value.FindMember(decoded).GetString(), decoded) << document;
                    }
                }
            }
        }
        // Without escapes the text is taken where it lies, up to its quote.
        const ValueResult result = ReadExact("[\"" + plain + "\",\"" + plain + "x\"]");
        ASSERT_TRUE(result.Ok()) << result.ErrorText();
        EXPECT_EQ(result.GetValue().GetElement(0).GetString(), plain);
        EXPECT_EQ(result.GetValue().GetElement(1).GetString(), plain + "x");
    }
}

TEST(JsonTextTest, EscapedNulEndsTextWhereverItIs) {
    for (std::size_t length = 0; length <= 34; length += 17) {
        const std::string plain = PlainRun(length, 'a');
        const ValueResult result =
            ReadExact("{\"" + plain + R"(\u0000tail": ")" + plain + R"(\u0000\n)" + plain + "\"}");
        ASSERT_TRUE(result.Ok()) << result.ErrorText();
        ASSERT_EQ(result.GetValue().Size(), 1u);
        EXPECT_EQ(result.GetValue().FindMember(plain).GetString(), plain);
    }
}

TEST(JsonTextTest, WhitespaceRunsOfAnyLength) {
    for (std::size_t length = 0; length <= 40; ++length) {
        std::string space(length, ' ');
        if (length > 2) {
            space[length / 2] = '\n';
            space[length - 1] = '\t';
        }
        const std::string document = space + "{" + space + "\"a\"" + space + ":" + space + "[" +
                                     space + "1" + space + "," + space + "\"x\"" + space + "]" +
                                     space + "}" + space;
        const ValueResult result = ReadExact(document);
        ASSERT_TRUE(result.Ok()) << '"' << document << "\" -> " << result.ErrorText();
        EXPECT_EQ(ValueText(result.GetValue()), "{a:[u:1,\"x\"]}");
    }
}

TEST(JsonTextTest, ErrorOffsetsAfterLongRuns) {
    for (std::size_t length = 0; length <= 40; ++length) {
        const std::string plain = PlainRun(length, 'a');
        const std::string offset = std::to_string(length + 1);
        EXPECT_EQ(ReadExact("\"" + plain + "\x01\"").ErrorText(),
                  "Error: Invalid encoding in string. at offset " + offset + ".");
        EXPECT_EQ(ReadExact("\"" + plain).ErrorText(),
                  "Error: Missing a closing quotation mark in string. at offset " + offset + ".");
        EXPECT_EQ(ReadExact("\"" + plain + R"(\x")").ErrorText(),
                  "Error: Invalid escape character in string. at offset " + offset + ".");
        // After an escape the run is skipped in the decoded text.
        EXPECT_EQ(
            ReadExact("\"\\n" + plain + "\x1f\"").ErrorText(),
            "Error: Invalid encoding in string. at offset " + std::to_string(length + 3) + ".");
        EXPECT_EQ(ReadExact(std::string(length, ' ') + "x").ErrorText(),
                  "Error: Invalid value. at offset " + std::to_string(length) + ".");
    }
}

TEST(JsonTextTest, NulInsideStringTextEndsTheInput) {
    const std::string text("[\"ab\0cd\"]", 9);
    EXPECT_EQ(ReadJson(text).ErrorText(),
              "Error: Missing a closing quotation mark in string. at offset 4.");
    const std::string after("[1]  \0 [2]", 10);
    const ValueResult result = ReadJson(after);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()), "[u:1]");
}

// Objects of one shape reuse the order found for the one before: one with
// the same first name and size but other names, or the same names in
// another order, must still come out in order.
TEST(JsonTextTest, MembersInOrderAcrossObjectsOfSimilarShape) {
    const ValueResult result = ReadExact(
        R"([{"k": 1, "c": 2, "b": 3}, {"k": 1, "b": 2, "c": 3}, {"k": 1, "c": 2, "b": 3},)"
        R"( {"k": 1, "c": 2, "a": 3}, {"k": 1, "z": 2, "y": 3},)"
        R"( {"prefix_9": 1, "prefix_12b": 2, "prefix_12a": 3, "prefix_1": 4, "prefiw": 5},)"
        R"( {"prefix_9": 1, "prefix_12a": 2, "prefix_12b": 3, "prefix_1": 4, "prefiz": 5}])");
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()),
              "[{b:u:3,c:u:2,k:u:1},{b:u:2,c:u:3,k:u:1},{b:u:3,c:u:2,k:u:1},"
              "{a:u:3,c:u:2,k:u:1},{k:u:1,y:u:3,z:u:2},"
              "{prefiw:u:5,prefix_1:u:4,prefix_12a:u:3,prefix_12b:u:2,prefix_9:u:1},"
              "{prefix_1:u:4,prefix_12a:u:2,prefix_12b:u:3,prefix_9:u:1,prefiz:u:5}]");
}

// Every name of an object comes again: each addresses its member, whatever
// the filter of names seen makes of it, in objects of sizes on both sides
// of the largest the reader stages.
TEST(JsonTextTest, EveryNameRepeatedInObjectsOfManySizes) {
    for (const int count : {2, 31, 32, 33, 63, 64, 65, 100}) {
        std::string document = "{";
        for (int i = 0; i < count; ++i) {
            document += "\"n" + std::to_string(i) + "\": " + std::to_string(i) + ", ";
        }
        for (int i = count - 1; i >= 0; --i) {
            document += "\"n" + std::to_string(i) + "\": " + std::to_string(1000 + i) +
                        (i == 0 ? "}" : ", ");
        }
        const ValueResult result = ReadExact(document);
        ASSERT_TRUE(result.Ok()) << result.ErrorText();
        ASSERT_EQ(result.GetValue().Size(), static_cast<std::size_t>(count));
        std::string previous;
        for (const Value::MemberView member : result.GetValue().Members()) {
            EXPECT_LT(previous, member.name) << count;
            previous = std::string(member.name);
            EXPECT_EQ(member.value.GetUnsigned(), 1000 + std::stoull(previous.substr(1)))
                << count << " " << previous;
        }
    }
}

}  // namespace
}  // namespace Zarn::Runtime
