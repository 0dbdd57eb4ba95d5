// The JSON reader reads its input in place: plain runs of strings and of
// whitespace go a vector or a word at a time, and only strings with escapes
// are decoded into a buffer of its own. These cases put escapes, ends and
// bad bytes at every position around those widths, and read from buffers
// of exactly the text's size, so that a read past the text shows under the
// address sanitizer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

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

// The decoded text of a string's body with valid escapes, byte by byte,
// up to its first NUL as the tree keeps it.
std::string ReferenceDecode(const std::string& body) {
    std::string out;
    const auto hex4 = [&body](std::size_t at) {
        return static_cast<unsigned>(std::stoul(body.substr(at, 4), nullptr, 16));
    };
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\\') {
            out += body[i];
            continue;
        }
        const char e = body[++i];
        const std::string simple = "\"\\/bfnrt";
        const std::string decoded = "\"\\/\b\f\n\r\t";
        if (simple.find(e) != std::string::npos) {
            out += decoded[simple.find(e)];
            continue;
        }
        unsigned code = hex4(i + 1);
        i += 4;
        if (code >= 0xD800 && code <= 0xDBFF) {
            code = 0x10000 + ((code - 0xD800) << 10) + (hex4(i + 3) - 0xDC00);
            i += 6;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (code >> 18));
            out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out.substr(0, out.find('\0'));
}

// Every escape the text can hold, upper- and lower-case hex, a lone low
// surrogate (written as it stands) and an escaped NUL.
const char* const kEscapes[] = {
    R"(\")",     R"(\\)",     R"(\/)",           R"(\b)",           R"(\f)",     R"(\n)",
    R"(\r)",     R"(\t)",     R"(\u0041)",       R"(\u00e9)",       R"(\u00E9)", R"(\u07ff)",
    R"(\u20AC)", R"(\uffff)", R"(\ud83d\ude00)", R"(\uDBFF\uDFFF)", R"(\udc00)", R"(\u0000)"};

// Reads `body` as a string and as a name, alone at the end of the text and
// followed by more, each in a block of exactly the text.
void ExpectDecodedEverywhere(const std::string& body) {
    const std::string expected = ReferenceDecode(body);
    const std::string tail(20, 'z');
    for (const std::string& document : {"\"" + body + "\"", "[\"" + body + "\",\"" + tail + "\"]",
                                        "{\"" + body + "\":\"" + body + "\",\"" + tail + "\":1}"}) {
        const ValueResult result = ReadExact(document);
        ASSERT_TRUE(result.Ok()) << document << " -> " << result.ErrorText();
        const Value& value = result.GetValue();
        if (value.Kind() == ValueKind::String) {
            EXPECT_EQ(value.GetString(), expected) << document;
        } else if (value.Kind() == ValueKind::Collection) {
            EXPECT_EQ(value.GetElement(0).GetString(), expected) << document;
            EXPECT_EQ(value.GetElement(1).GetString(), tail) << document;
        } else {
            ASSERT_EQ(value.Size(), expected == tail ? 1u : 2u) << document;
            EXPECT_EQ(value.FindMember(expected).GetString(), expected) << document;
        }
    }
}

// Plain runs of every length around the 8- and 16-byte steps of the
// decoding, before, between and after escapes.
TEST(JsonTextTest, EscapeRunsAtEveryPositionDecodeLikeTheReference) {
    for (const char* escape : kEscapes) {
        for (std::size_t before = 0; before <= 34; ++before) {
            for (std::size_t between = 0; between <= 34; between += before % 3 == 0 ? 1 : 11) {
                const std::string body = PlainRun(before, 'a') + escape + PlainRun(between, 'A') +
                                         R"(\n)" + PlainRun(before % 17, 'k');
                ExpectDecodedEverywhere(body);
            }
        }
    }
}

// Random mixes of runs (raw UTF-8 among them) and escapes, some decoding to
// far more than the scratch holds inline, so that it grows mid-run.
TEST(JsonTextTest, RandomMixesOfRunsAndEscapesDecodeLikeTheReference) {
    const char* const raw[] = {"caf\xC3\xA9", "\xE2\x9C\x93", "\xF0\x9F\x8E\xAE", " ", "~"};
    std::uint64_t state = 20260219;
    const auto next = [&state](std::uint64_t below) {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return (state >> 33) % below;
    };
    for (int round = 0; round < 400; ++round) {
        std::string body;
        const std::uint64_t pieces = 1 + next(round % 10 == 0 ? 80 : 12);
        for (std::uint64_t piece = 0; piece < pieces; ++piece) {
            switch (next(3)) {
                case 0:
                    body += PlainRun(next(40), static_cast<char>('a' + next(20)));
                    break;
                case 1:
                    body += raw[next(sizeof raw / sizeof raw[0])];
                    break;
                default:
                    body += kEscapes[next(sizeof kEscapes / sizeof kEscapes[0])];
                    break;
            }
        }
        ExpectDecodedEverywhere(body);
    }
}

// Escapes the tokeniser reports as bad, at every position after runs in
// place and after an escape (the string then being decoded): each at its
// backslash, as before the stream decoded escapes itself.
TEST(JsonTextTest, BadEscapesAfterRunsFailAtTheirBackslash) {
    struct Bad {
        const char* written;  // the rest of the text
        const char* message;
    };
    const Bad bads[] = {
        {R"(\x"])", "Invalid escape character in string."},
        {R"(\u12G4"])", "Incorrect hex digit after \\u escape in string."},
        {R"(\u12"])", "Incorrect hex digit after \\u escape in string."},
        {R"(\ud800x"])", "The surrogate pair in string is invalid."},
        {R"(\ud800\n"])", "The surrogate pair in string is invalid."},
        {R"(\ud800\u0041"])", "The surrogate pair in string is invalid."},
        {R"(\udbff\ue000"])", "The surrogate pair in string is invalid."},
        {R"(\ud800\u00G0"])", "Incorrect hex digit after \\u escape in string."},
        // The text ends inside the escape.
        {R"(\)", "Invalid escape character in string."},
        {R"(\u00)", "Incorrect hex digit after \\u escape in string."},
        {R"(\ud83d\u)", "Incorrect hex digit after \\u escape in string."},
    };
    for (const Bad& bad : bads) {
        for (std::size_t length = 0; length <= 34; ++length) {
            for (const std::string& prefix :
                 {PlainRun(length, 'a'), R"(\t)" + PlainRun(length, 'a')}) {
                const std::string document = "[\"" + prefix + bad.written;
                EXPECT_EQ(ReadExact(document).ErrorText(),
                          std::string("Error: ") + bad.message + " at offset " +
                              std::to_string(2 + prefix.size()) + ".")
                    << document;
            }
        }
    }
}

// The reader remembers the names it saw lately without a reference of its
// own: a name whose last member went (its object replaced by a repeated
// name, a scalar or another object) may be freed and its room given to the
// next new name, and must not be found again where it was.
TEST(JsonTextTest, NamesFreedWhileReadingAreNotFoundAgain) {
    const struct {
        const char* input;
        const char* tree;
    } cases[] = {
        {R"([{"a": {"x": 1}, "a": 2, "y": 3}, {"x": 4, "y": 5}])", "[{a:u:2,y:u:3},{x:u:4,y:u:5}]"},
        {R"([{"a": {"x": 1}, "a": [2], "y": 3}, {"x": 4}])", "[{a:[u:2],y:u:3},{x:u:4}]"},
        {R"([{"a": [{"x": 1}], "a": null, "a": "s", "y": 3}, {"x": 4}])",
         "[{a:\"s\",y:u:3},{x:u:4}]"},
        {R"({"a": {"longer_name_x": 1}, "a": 2, "longer_name_y": 3, "b": {"longer_name_x": 4}})",
         "{a:u:2,b:{longer_name_x:u:4},longer_name_y:u:3}"},
    };
    for (const auto& c : cases) {
        const ValueResult result = ReadExact(c.input);
        ASSERT_TRUE(result.Ok()) << c.input << " -> " << result.ErrorText();
        EXPECT_EQ(ValueText(result.GetValue()), c.tree) << c.input;
    }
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

// Documents read one after the other whose objects share a first name and
// size but not their order: each comes out in order, whatever order was
// found for the one before.
TEST(JsonTextTest, MembersInOrderAcrossDocumentsOfSimilarShape) {
    const struct {
        const char* input;
        const char* tree;
    } documents[] = {
        {R"({"k": 1, "c": 2, "b": 3})", "{b:u:3,c:u:2,k:u:1}"},
        {R"({"k": 1, "b": 2, "c": 3})", "{b:u:2,c:u:3,k:u:1}"},
        {R"({"k": 1, "c": 2, "a": 3})", "{a:u:3,c:u:2,k:u:1}"},
        {R"({"k": 1, "z": 2, "y": 3})", "{k:u:1,y:u:3,z:u:2}"},
        {R"({"k": 1, "a": 2, "b": 3})", "{a:u:2,b:u:3,k:u:1}"},
        {R"([{"k": 1, "a": 2, "b": 3}, {"k": 1, "b": 2, "a": 3}])",
         "[{a:u:2,b:u:3,k:u:1},{a:u:3,b:u:2,k:u:1}]"},
    };
    for (int pass = 0; pass < 2; ++pass) {
        for (const auto& document : documents) {
            const ValueResult result = ReadExact(document.input);
            ASSERT_TRUE(result.Ok()) << document.input << " -> " << result.ErrorText();
            EXPECT_EQ(ValueText(result.GetValue()), document.tree) << document.input;
        }
    }
}

// Names of one length that share their first bytes, told apart by the
// reader's table of names seen lately whichever byte differs, in objects
// one after the other.
TEST(JsonTextTest, NamesAlikeButForOneByteStayApart) {
    for (std::size_t length = 9; length <= 40; ++length) {
        for (std::size_t differs = 0; differs < length; ++differs) {
            const std::string first = PlainRun(length, 'a');
            std::string second = first;
            second[differs] = '_';
            const std::string document = "[{\"" + first + "\": 1, \"" + second + "\": 2}, {\"" +
                                         second + "\": 3, \"" + first + "\": 4}, {\"" + first +
                                         "\": 5}]";
            const ValueResult result = ReadExact(document);
            ASSERT_TRUE(result.Ok()) << document << " -> " << result.ErrorText();
            const Value& list = result.GetValue();
            ASSERT_EQ(list.Size(), 3u);
            ASSERT_EQ(list.GetElement(0).Size(), 2u) << document;
            ASSERT_EQ(list.GetElement(1).Size(), 2u) << document;
            ASSERT_EQ(list.GetElement(2).Size(), 1u) << document;
            EXPECT_EQ(list.GetElement(0).FindMember(first).GetUnsigned(), 1u) << document;
            EXPECT_EQ(list.GetElement(0).FindMember(second).GetUnsigned(), 2u) << document;
            EXPECT_EQ(list.GetElement(1).FindMember(second).GetUnsigned(), 3u) << document;
            EXPECT_EQ(list.GetElement(1).FindMember(first).GetUnsigned(), 4u) << document;
            EXPECT_EQ(list.GetElement(2).FindMember(first).GetUnsigned(), 5u) << document;
        }
    }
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
