/*
 * Feeds JSON text to the reader and checks what comes back: for good input the tree, flattened to
 * a compact text, and for bad input the exact message with its byte offset. Two table-driven
 * suites cover these halves, and single tests add embedded NULs, a null pointer, the nesting bound
 * and large nested objects. The last test covers the cheap check that guesses whether a text is
 * JSON at all.
 */
#include "runtime/formats/json_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "value_text.h"

namespace Zarn::Runtime {
namespace {

using Testing::ValueText;

// In the expected text, u:, i: and f: mark unsigned, signed and float numbers. Strings stand in
// quotes without re-escaping, member names stand bare, and brackets and braces enclose collections
// and structures.
struct JsonCase {
    const char* input;
    const char* tree;
};

class JsonTreeTest : public ::testing::TestWithParam<JsonCase> {};

TEST_P(JsonTreeTest, BuildsTree) {
    const JsonCase& c = GetParam();
    const ValueResult result = ReadJson(c.input);
    // Stops here on failure, because a failed result holds the error structure and comparing that
    // with the expected tree would only add noise.
    ASSERT_TRUE(result.Ok()) << c.input << " -> " << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()), c.tree) << c.input;
}

// Integers without a minus sign are unsigned up to 18446744073709551615, and those with one are
// signed down to -9223372036854775808; one step beyond either becomes a float. So "-0" is a signed
// zero, while "-0.0" is a float that keeps its sign. For a repeated name, arrays append, objects
// merge level by level, a scalar replaces what was there, and null leaves the earlier value alone.
// A container replaces an earlier value of another kind.
INSTANTIATE_TEST_SUITE_P(
    Values, JsonTreeTest,
    ::testing::Values(
        JsonCase{"[1, -1, 1.5, true, null]", "[u:1,i:-1,f:1.5,true,null]"},
        JsonCase{"null", "null"}, JsonCase{"  false \r\n\t", "false"},
        // Number classes at their edges.
        JsonCase{"0", "u:0"}, JsonCase{"-0", "i:0"}, JsonCase{"-0.0", "f:-0"},
        JsonCase{"4294967295", "u:4294967295"}, JsonCase{"4294967296", "u:4294967296"},
        JsonCase{"-2147483648", "i:-2147483648"}, JsonCase{"-2147483649", "i:-2147483649"},
        JsonCase{"18446744073709551615", "u:18446744073709551615"},
        JsonCase{"18446744073709551616", "f:1.8446744073709552e+19"},
        JsonCase{"-9223372036854775808", "i:-9223372036854775808"},
        JsonCase{"-9223372036854775809", "f:-9.2233720368547758e+18"}, JsonCase{"1e2", "f:100"},
        JsonCase{"1E-2", "f:0.01"},
        // Strings: escapes decoded, surrogate pairs combined, raw UTF-8 kept,
        // an escaped NUL ends the text.
        JsonCase{R"("a\"b\\c\/d\n")", "\"a\"b\\c/d\n\""},
        JsonCase{R"("\u00e9\ud83d\ude00")", "\"\xC3\xA9\xF0\x9F\x98\x80\""},
        JsonCase{"\"\xE2\x82\xAC\"", "\"\xE2\x82\xAC\""}, JsonCase{R"("ab\u0000cd")", "\"ab\""},
        JsonCase{R"({"k\u0000x": 1})", "{k:u:1}"}, JsonCase{R"("")", "\"\""},
        // Containers, members visited in byte order of their names.
        JsonCase{R"({"b": {"y": [], "x": {}}, "a": [[1], [2, [3]]], "B": 0})",
                 "{B:u:0,a:[[u:1],[u:2,[u:3]]],b:{x:{},y:[]}}"},
        JsonCase{"[null, null]", "[null,null]"}, JsonCase{R"({"a": null})", "{a:null}"},
        // Empty containers at the root, before anything was staged.
        JsonCase{" []", "[]"}, JsonCase{"{}", "{}"}, JsonCase{"[[]]", "[[]]"},
        // A repeated member name addresses the same member again.
        JsonCase{R"({"a": 1, "a": 2})", "{a:u:2}"}, JsonCase{R"({"a": 1, "a": null})", "{a:u:1}"},
        JsonCase{R"({"a": [1], "a": [2]})", "{a:[u:1,u:2]}"},
        JsonCase{R"({"a": {"x": 1}, "a": {"y": 2}})", "{a:{x:u:1,y:u:2}}"},
        JsonCase{R"({"a": {"x": {"p": 1}}, "a": {"x": {"q": [2]}}})", "{a:{x:{p:u:1,q:[u:2]}}}"},
        JsonCase{R"({"a": [1], "a": 5})", "{a:u:5}"},
        JsonCase{R"({"a": 5, "a": [1]})", "{a:[u:1]}"},
        JsonCase{R"({"a": {"x": 1}, "a": [1]})", "{a:[u:1]}"},
        // The first NUL ends the input; nothing behind it is looked at.
        JsonCase{"[1]\0garbage", "[u:1]"}));

// The message is the complete error text, offset included, so a change in either the wording or
// the reported position fails the row.
struct JsonErrorCase {
    std::string input;
    const char* message;
};

class JsonErrorTest : public ::testing::TestWithParam<JsonErrorCase> {};

TEST_P(JsonErrorTest, FailsWithCodeAndOffset) {
    const JsonErrorCase& c = GetParam();
    const ValueResult result = ReadJson(c.input);
    ASSERT_FALSE(result.Ok()) << c.input;
    EXPECT_EQ(result.ErrorText(), c.message) << c.input;
    // The partial tree is gone: only the message is left.
    EXPECT_EQ(result.GetValue().Kind(), ValueKind::Structure);
    EXPECT_EQ(result.GetValue().Size(), 1u);
}

// Offsets count bytes from 0. In "[1 2]" the second number is byte 3, where a comma or bracket was
// due. Which byte is reported depends on the error: a bad escape points at its backslash, a number
// that is too big at its first digit, and an unfinished number or string at the end of the input.
// A misspelt literal points at the first byte that does not fit, such as the brace at 13 after
// "tru".
INSTANTIATE_TEST_SUITE_P(
    Errors, JsonErrorTest,
    ::testing::Values(
        JsonErrorCase{"", "Error: The document is empty. at offset 0."},
        JsonErrorCase{"   ", "Error: The document is empty. at offset 3."},
        JsonErrorCase{" \t\r\n", "Error: The document is empty. at offset 4."},
        JsonErrorCase{
            "[1] x", "Error: The document root must not be followed by other values. at offset 4."},
        JsonErrorCase{
            "1 2", "Error: The document root must not be followed by other values. at offset 2."},
        JsonErrorCase{"{\"a\" 1",
                      "Error: Missing a colon after a name of object member. at offset 5."},
        JsonErrorCase{"nul", "Error: Invalid value. at offset 3."},
        JsonErrorCase{"[1,]", "Error: Invalid value. at offset 3."},
        JsonErrorCase{"NaN", "Error: Invalid value. at offset 0."},
        JsonErrorCase{"// c\n1", "Error: Invalid value. at offset 0."},
        JsonErrorCase{"{1:2}", "Error: Missing a name for object member. at offset 1."},
        JsonErrorCase{"{\"a\":1 \"b\":2}",
                      "Error: Missing a comma or '}' after an object member. at offset 7."},
        JsonErrorCase{"[1 2]",
                      "Error: Missing a comma or ']' after an array element. at offset 3."},
        JsonErrorCase{R"("\u12G4")",
                      "Error: Incorrect hex digit after \\u escape in string. at offset 1."},
        JsonErrorCase{R"("\ud800x")",
                      "Error: The surrogate pair in string is invalid. at offset 1."},
        JsonErrorCase{R"("\q")", "Error: Invalid escape character in string. at offset 1."},
        JsonErrorCase{"\"abc", "Error: Missing a closing quotation mark in string. at offset 4."},
        // An unescaped control byte is an encoding error at that byte.
        JsonErrorCase{"\"a\tb\"", "Error: Invalid encoding in string. at offset 2."},
        JsonErrorCase{"[\"\x1f\"]", "Error: Invalid encoding in string. at offset 2."},
        JsonErrorCase{"\"a\nb\"", "Error: Invalid encoding in string. at offset 2."},
        JsonErrorCase{"1e400", "Error: Number too big to be stored in double. at offset 0."},
        JsonErrorCase{"1.", "Error: Miss fraction part in number. at offset 2."},
        JsonErrorCase{"1e", "Error: Miss exponent in number. at offset 2."},
        JsonErrorCase{"[1, {\"a\": tru}]", "Error: Invalid value. at offset 13."}));

TEST(JsonReaderTest, NulInsideStringEndsInputBeforeClosingQuote) {
    // The length 7 keeps the NUL and the bytes after it in the string. The reader stops at the
    // NUL, offset 3, and so does not see the closing quote at offset 6.
    const std::string input("\"ab\0cd\"", 7);
    const ValueResult result = ReadJson(input);
    EXPECT_EQ(result.ErrorText(),
              "Error: Missing a closing quotation mark in string. at offset 3.");
}

TEST(JsonReaderTest, NullPointerReadsAsEmptyDocument) {
    // A null pointer is reported in the same way as an empty text, so callers get an ordinary
    // failed result.
    const ValueResult result = ReadJson(static_cast<const char*>(nullptr));
    EXPECT_EQ(result.ErrorText(), "Error: The document is empty. at offset 0.");
}

// Writes all opening characters and then all closing ones, so three levels of square brackets give
// "[[[]]]".
std::string Nested(std::size_t levels, char open, char close) {
    return std::string(levels, open) + std::string(levels, close);
}

// The tokeniser recurses per level; the bound stops it long before the
// machine stack is at risk, with the offset just past the opening bracket
// of the first level over the bound.
TEST(JsonReaderTest, NestingBound) {
    const ValueResult atBound = ReadJson(Nested(kMaxJsonDepth, '[', ']'));
    EXPECT_TRUE(atBound.Ok()) << atBound.ErrorText();
    const ValueResult over = ReadJson(Nested(kMaxJsonDepth + 1, '[', ']'));
    EXPECT_EQ(over.ErrorText(), "Error: Terminate parsing due to Handler error. at offset 1001.");

    // Runs one time more than the bound allows. Each round adds five bytes, so the 1001st brace is
    // at offset 5000 and the error is reported just past it, at 5001. The objects can stay
    // unclosed because parsing ends there.
    std::string objects;
    for (std::size_t i = 0; i <= kMaxJsonDepth; ++i) {
        objects += "{\"k\":";
    }
    const ValueResult overObjects = ReadJson(objects);
    EXPECT_EQ(overObjects.ErrorText(),
              "Error: Terminate parsing due to Handler error. at offset 5001.");

    // The same offset as for one level too many shows that the rest of the input is not read, and
    // that the depth error comes before any complaint about missing brackets.
    const ValueResult huge = ReadJson(std::string(100000, '['));
    EXPECT_EQ(huge.ErrorText(), "Error: Terminate parsing due to Handler error. at offset 1001.");
}

TEST(JsonReaderTest, DeepTreeAtBoundIsBuilt) {
    const ValueResult result = ReadJson(Nested(kMaxJsonDepth, '[', ']'));
    ASSERT_TRUE(result.Ok());
    // Walks down through the only element of each level. The innermost array is empty and ends the
    // loop, so the number of steps is one less than the number of levels: three levels would take
    // two. The pointer refers into the result, which has to stay alive meanwhile.
    const Value* node = &result.GetValue();
    std::size_t depth = 0;
    while (node->Kind() == ValueKind::Collection && node->Size() == 1) {
        node = &node->GetElement(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxJsonDepth - 1);
    EXPECT_EQ(node->Kind(), ValueKind::Collection);
    EXPECT_EQ(node->Size(), 0u);
}

// Objects of hundreds of members, one inside another, names arriving in
// descending order, and a member of the outer one named again with an
// object (merged into the earlier object) and an array (appended).
TEST(JsonReaderTest, LargeObjectsInsideLargeObjectsKeepTheRulesForRepeatedNames) {
    // Adding 1000 gives every number four digits, so byte order and numeric order agree. Without
    // it "a10" would sort before "a2", and the expected text, built by counting up, would not
    // match. For example, name('a', 70) is "a1070".
    const auto name = [](char prefix, int i) {
        std::string text(1, prefix);
        text += std::to_string(1000 + i);
        return text;
    };
    constexpr int kOuter = 150;
    constexpr int kInner = 90;
    std::string inner = "{";
    for (int i = kInner - 1; i >= 0; --i) {
        inner += "\"" + name('b', i) + "\":" + std::to_string(i) + (i == 0 ? "}" : ",");
    }
    std::string input = "{";
    for (int i = kOuter - 1; i >= 0; --i) {
        input += "\"" + name('a', i) + "\":";
        // Member 70 holds the large inner object, member 20 an array, and the others their own
        // index. Every entry ends with a comma because the repeated members follow.
        input += i == 70 ? inner : i == 20 ? "[1]" : std::to_string(i);
        input += ",";
    }
    // Names three earlier members again. In a1070, b1005 changes from 5 to 500 and "extra" is
    // added; a1020 gains a second element; and the null for a1030 changes nothing, so 30 is still
    // expected there.
    input += "\"" + name('a', 70) + "\":{\"" + name('b', 5) + "\":500,\"extra\":1},";
    input += "\"" + name('a', 20) + "\":[2],";
    input += "\"" + name('a', 30) + "\":null}";

    std::string expectedInner = "{";
    for (int i = 0; i < kInner; ++i) {
        expectedInner += name('b', i) + ":u:" + std::to_string(i == 5 ? 500 : i) + ",";
    }
    // "extra" comes last because 'e' sorts after the 'b' that starts the other names.
    expectedInner += "extra:u:1}";
    std::string expected = "{";
    for (int i = 0; i < kOuter; ++i) {
        expected += name('a', i) + ":";
        expected += i == 70 ? expectedInner : i == 20 ? "[u:1,u:2]" : "u:" + std::to_string(i);
        expected += i + 1 == kOuter ? "}" : ",";
    }
    const ValueResult result = ReadJson(input);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()), expected);
}

TEST(JsonReaderTest, LooksLikeJson) {
    struct Case {
        const char* text;
        bool expected;
    };
    // Only spaces are skipped before looking for an opening brace or bracket, and what follows
    // does not matter: "   {" passes although it is incomplete. The check is narrower than
    // ReadJson(), which also accepts a leading tab or newline and a bare scalar such as 1.
    for (const Case& c : {Case{"{}", true}, Case{"[1]", true}, Case{"   {", true}, Case{"", false},
                          Case{"   ", false}, Case{"\t{", false}, Case{"\n[", false},
                          Case{"1", false}, Case{"\"[\"", false}, Case{"---", false}}) {
        EXPECT_EQ(LooksLikeJson(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace Zarn::Runtime
