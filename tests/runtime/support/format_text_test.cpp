/*
 * Checks what the runtime's text formatter prints, through calls with variadic arguments, calls
 * that write into a caller's buffer and calls that take an array of FormatArg. Most templates sit
 * in one table, where a row pairs a closure that formats with the text it must return, and one
 * parameterised body runs the rows. Static assertions fix which argument types are accepted. The
 * later tests guard the buffer: how much is written, where the terminator lands and how huge
 * widths are cut.
 */
#include "runtime/support/format_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/support/named_template.h"

namespace Zarn::Runtime {
namespace {

// The argument types differ from row to row, so the call is hidden in a closure; the formatting
// then runs inside the test body, not while the table is built.
struct FormatCase {
    const char* what;
    std::function<std::string()> format;
    std::string expected;
};

// Builds the long texts of the limit rows. With 56 zeros, '%' plus the zeros plus '5d' is 1 + 56 +
// 2 = 59 characters and still formats 42 as 00042; one more zero makes 60 and the output ends
// before the conversion.
std::string Repeat(char c, std::size_t n) {
    return std::string(n, c);
}

// GoogleTest finds this overload by argument-dependent lookup; without it a failing row would be
// shown as a dump of its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.what;
}

class FormatTextCases : public testing::TestWithParam<FormatCase> {};

TEST_P(FormatTextCases, ProducesExpectedText) {
    EXPECT_EQ(GetParam().format(), GetParam().expected) << GetParam().what;
}

// Needs 33 bits: a conversion that kept only the low 32 would print 591751049 in place of
// 4886718345.
const std::int64_t kBig = 0x123456789LL;

// A number after '%' is read against the argument count. In '%2d' with two arguments, 2 names the
// second one and the 'd' stays literal, giving '7d'; in '%3x' with two arguments, 3 is past the
// count and becomes a width for the next argument, giving ' ff'. Numbered references leave the
// next-argument position alone, so '%s' after '%1' prints the first argument again. When no
// argument is left, the text so far is returned. With 'hh', 300 keeps its low byte: 300 - 256 =
// 44.
INSTANTIATE_TEST_SUITE_P(
    Conversions, FormatTextCases,
    testing::Values(
        FormatCase{"numbered placeholders keep the following byte literal",
                   [] {
                       return FormatText("Value %1 for '%2' of type %3 is out of range", 300, "x",
                                         "uint8");
                   },
                   "Value 300 for 'x' of type uint8 is out of range"},
        FormatCase{"printf conversions take arguments in order",
                   [] { return FormatText("Error: %s at offset %u.", "bad token", 12u); },
                   "Error: bad token at offset 12."},
        FormatCase{"placeholders in any order", [] { return FormatText("%2 and %1", 1, 2); },
                   "2 and 1"},
        FormatCase{"s on an integer falls back to d", [] { return FormatText("%1$s", 42); }, "42"},
        FormatCase{"bare number prints all 64 bits", [] { return FormatText("%1", kBig); },
                   "4886718345"},
        FormatCase{"explicit lld prints all 64 bits", [] { return FormatText("%1$lld", kBig); },
                   "4886718345"},
        FormatCase{"unsigned 64-bit maximum", [] { return FormatText("%1", UINT64_MAX); },
                   "18446744073709551615"},
        FormatCase{"an absent modifier never truncates a 64-bit value",
                   [] { return FormatText("%d", kBig); }, "4886718345"},
        FormatCase{"a wider modifier on a 32-bit value is safe",
                   [] { return FormatText("%ld|%lld|%zu", -5, -6, 7u); }, "-5|-6|7"},
        FormatCase{"hh narrows like printf", [] { return FormatText("%hhd", 300); }, "44"},
        FormatCase{"unsigned 32-bit read as d", [] { return FormatText("%d|%1", 4294967295u); },
                   "-1|4294967295"},
        FormatCase{"a number within the count addresses that argument",
                   [] { return FormatText("%2d", 1, 7); }, "7d"},
        FormatCase{"digits past the count are a width", [] { return FormatText("%3x", 255, 1); },
                   " ff"},
        FormatCase{"a number past the count at the end is a width with the default letter",
                   [] { return FormatText("%10", 42); }, "        42"},
        FormatCase{"trailing percent with no argument stops", [] { return FormatText("100%"); },
                   "100"},
        FormatCase{"reference past the count stops", [] { return FormatText("a %1 b %s c", 1); },
                   "a 1 b 1 c"},
        FormatCase{"next argument past the count stops",
                   [] { return FormatText("a %s b %s c", "x"); }, "a x b "},
        FormatCase{"double percent", [] { return FormatText("50%% of %1", 7); }, "50% of 7"},
        FormatCase{"flags and widths",
                   [] {
                       return FormatText("%5d", 42) + FormatText("|%-5d|%05d", 42, 42) +
                              FormatText("|%+d|%#x|%X", 5, 255, 255);
                   },
                   "   42|42   |00042|+5|0xff|FF"},
        FormatCase{"star width and precision",
                   [] { return FormatText("[%*d][%-*d][%.*s]", 5, 42, 4, 7, 3, "abcdef"); },
                   "[   42][7   ][abc]"},
        FormatCase{"negative star width aligns left", [] { return FormatText("[%*d]", -4, 7); },
                   "[7   ]"},
        FormatCase{"negative star precision is no precision",
                   [] { return FormatText("[%.*s]", -1, "abc"); }, "[abc]"},
        FormatCase{"numbered star", [] { return FormatText("[%2$*1$d]", 6, 42); }, "[    42]"},
        FormatCase{"star on a text stops", [] { return FormatText("a%*db", "x", 1); }, "a"},
        FormatCase{"star past the count stops", [] { return FormatText("a%*d", 5); }, "a"},
        FormatCase{"conversion of 59 characters is formatted",
                   [] { return FormatText("a%" + Repeat('0', 56) + "5d", 42); }, "a00042"},
        FormatCase{"conversion of 60 characters stops",
                   [] { return FormatText("a%" + Repeat('0', 57) + "5d", 42); }, "a"},
        FormatCase{"letter n writes nothing but takes its argument",
                   [] { return FormatText("a%nb%d", 1, 2); }, "ab2"},
        FormatCase{"wrong letter for a text", [] { return FormatText("%d|%x", "text", "t"); },
                   "text|t"},
        FormatCase{"doubles",
                   [] { return FormatText("%1|%2$.2f|%3$x|%4$e", 2.5, 3.14159, 1.5, 100.0); },
                   "2.5|3.14|1.5|1.000000e+02"},
        FormatCase{"char", [] { return FormatText("%1|%d|%x", 'A', 'A', 'A'); }, "A|65|41"},
        FormatCase{"string kinds",
                   [] {
                       const std::string s = "str";
                       const char* p = "ptr";
                       // The view covers four of six characters, so its length decides and not the
                       // terminator. The null pointer needs the cast because a bare nullptr has
                       // its own type, which is not formattable.
                       return FormatText("%1 %2 %3 %4", s, std::string_view("viewed", 4), p,
                                         static_cast<const char*>(nullptr));
                   },
                   "str view ptr (null)"},
        FormatCase{"text width and precision",
                   [] { return FormatText("[%-6s][%6s][%.2s][%5.1s]", "ab", "ab", "abc", "xyz"); },
                   "[ab    ][    ab][ab][    x]"},
        FormatCase{"name and value pairs",
                   [] { return FormatText("%1 %2", NameValue("id", 7), NameValue("who", "me")); },
                   "id:7 who:me"},
        FormatCase{"format args by kind",
                   [] {
                       return FormatText("%1 %2 %3 %4 %5", FormatArg(true), FormatArg(-3),
                                         FormatArg(4u), FormatArg(0.5), FormatArg("s"));
                   },
                   "true -3 4 0.5 s"},
        FormatCase{"longer literal than the buffer is cut at 4095 bytes",
                   [] { return FormatText(Repeat('a', 5000)); }, Repeat('a', 4095)},
        FormatCase{"a huge width fills the buffer with its padding",
                   [] { return FormatText("%2000000000d", 1); }, Repeat(' ', 4095)},
        FormatCase{"a huge precision is cut, not refused",
                   [] { return FormatText("%.100000f", 1.0); }, "1." + Repeat('0', 4093)}),
    [](const testing::TestParamInfo<FormatCase>& info) {
        // Test names may hold only letters, digits and underscores and must be unique, so the
        // index stands in for the description, which often has spaces.
        return "Case" + std::to_string(info.index);
    });

// Only the types of the adapter table (and pairs of them) can be formatted;
// anything else is refused at compile time instead of printed by guess.
static_assert(Formattable<int> && Formattable<unsigned> && Formattable<long> &&
              Formattable<unsigned long> && Formattable<long long> &&
              Formattable<unsigned long long> && Formattable<char> && Formattable<double>);
static_assert(Formattable<const char*> && Formattable<char*> && Formattable<char[4]> &&
              Formattable<std::string> && Formattable<std::string_view> && Formattable<FormatArg> &&
              Formattable<NamedValue<int>>);
// In an ordinary overload set bool, short and the small character types would promote silently to
// int, and float to double. A name and value pair follows the type of its value: NamedValue<int>
// passes and NamedValue<float> does not.
static_assert(!Formattable<bool> && !Formattable<float> && !Formattable<short> &&
              !Formattable<signed char> && !Formattable<unsigned char> && !Formattable<void*> &&
              !Formattable<const int*> && !Formattable<std::nullptr_t> &&
              !Formattable<FormatArgKind> && !Formattable<NamedValue<float>>);

// One byte of the capacity belongs to the terminator: capacity 5 leaves 'hell' of 'hello world',
// and capacity 1 an empty text. Padding is cut like other output, so 1 under '%5d' in capacity 3
// shows two spaces and no digit.
TEST(FormatTextIntoTest, NeverWritesPastTheBufferAndAlwaysTerminates) {
    struct Case {
        std::size_t capacity;
        const char* tmpl;
        const char* expected;
    };
    const Case cases[] = {
        {5, "hello world", "hell"}, {1, "hello", ""}, {4, "%1", "123"},
        {4, "ab%1cd", "abx"},       {3, "%5d", "  "}, {6, "%s|%s", "abc|d"},
        {8, "%.3f", "123.457"},
    };
    for (const Case& c : cases) {
        char buffer[16];
        // Leaves no zero byte in the buffer, so the terminator that EXPECT_STREQ depends on must
        // come from the formatter, and a write past the capacity shows.
        std::memset(buffer, '#', sizeof buffer);
        std::size_t written = 0;
        // Argument types are fixed at compile time and cannot sit in the table, so the template
        // text picks the call. Comparing through string_view matters because == on two char
        // pointers compares addresses. A new template with arguments needs its own branch, or the
        // last one formats it with none.
        if (std::string_view(c.tmpl) == "%1") {
            written = FormatTextInto(buffer, c.capacity, c.tmpl, 123456);
        } else if (std::string_view(c.tmpl) == "ab%1cd") {
            written = FormatTextInto(buffer, c.capacity, c.tmpl, "xyz");
        } else if (std::string_view(c.tmpl) == "%5d") {
            written = FormatTextInto(buffer, c.capacity, c.tmpl, 1);
        } else if (std::string_view(c.tmpl) == "%s|%s") {
            written = FormatTextInto(buffer, c.capacity, c.tmpl, "abc", "def");
        } else if (std::string_view(c.tmpl) == "%.3f") {
            written = FormatTextInto(buffer, c.capacity, c.tmpl, 123.456789);
        } else {
            written = FormatTextInto(buffer, c.capacity, c.tmpl);
        }
        EXPECT_STREQ(buffer, c.expected) << c.tmpl << " in " << c.capacity;
        // The count leaves out the terminator and tells what was stored, not what the whole text
        // needed.
        EXPECT_EQ(written, std::strlen(c.expected));
        for (std::size_t i = c.capacity; i < sizeof buffer; ++i) {
            EXPECT_EQ(buffer[i], '#') << "byte " << i << " written past capacity " << c.capacity;
        }
    }
    char untouched = '#';
    EXPECT_EQ(FormatTextInto(&untouched, 0, "abc"), 0u);
    EXPECT_EQ(untouched, '#');
}

// Widths and precisions far beyond the buffer are cut before the C formatter
// sees them; the cut must not change which of the two pads the number, in a
// buffer of any size.
TEST(FormatTextIntoTest, HugeWidthsAndPrecisionsShowTheSameTextInAnyBuffer) {
    // Declared before the arguments because the third is made from a view, which does not keep its
    // characters alive.
    const std::string longText(6000, 't');
    const FormatArg args[] = {FormatArg(std::int64_t{-5}), FormatArg(2.5),
                              FormatArg(std::string_view(longText))};
    struct Case {
        const char* tmpl;
        char firstAfterSign;  // what the full buffer shows at its second byte
    };
    // In '%1$9000.7000d' the number is a sign and 7000 digits, so 9000 - 7001 = 1999 spaces come
    // first. In the row above it the precision exceeds the width, so no padding is left and zeros
    // follow the sign. '%3$7000s' puts 1000 spaces before the 6000 letters.
    const Case cases[] = {
        {"%1$+04306.66679d", '0'},                     // precision over width: zeros, no spaces
        {"%1$9000.7000d", ' '},                        // width over precision: spaces first
        {"%2$8000.10000f", '.'},                       // "2.5000...": the fraction fills the buffer
        {"%2$20000.10000f", ' '},  {"%3$7000s", ' '},  // a long text still padded by the rest
        {"%3$.5000s", 't'},
    };
    for (const Case& c : cases) {
        std::string full(kFormatBufferSize, '#');
        const std::size_t fullLength =
            FormatTextArgsInto(full.data(), full.size(), c.tmpl, args, std::size(args));
        // Each template makes more text than the buffer holds, so it must be full to its last
        // usable byte before the smaller results are compared with its beginning.
        ASSERT_EQ(fullLength, kFormatBufferSize - 1) << c.tmpl;
        EXPECT_EQ(full[1], c.firstAfterSign) << c.tmpl;
        for (const std::size_t capacity : {2u, 37u, 300u, 2000u}) {
            std::string small(capacity, '#');
            const std::size_t length =
                FormatTextArgsInto(small.data(), capacity, c.tmpl, args, std::size(args));
            ASSERT_EQ(length, capacity - 1) << c.tmpl << " in " << capacity;
            EXPECT_EQ(small.substr(0, length), full.substr(0, length))
                << c.tmpl << " in " << capacity;
        }
    }
}

// The count passed with the array decides, while the call runs, whether a number is a reference or
// a width. With three arguments '%4' is a width of 4 for GET, which adds one space to the literal
// one.
TEST(FormatTextArgsTest, FormatsARunTimeSequence) {
    const FormatArg args[] = {FormatArg("GET"), FormatArg(std::int64_t{-7}),
                              FormatArg(std::uint64_t{9})};
    EXPECT_EQ(FormatTextArgs("%1 %2 %3 %s", args, 3), "GET -7 9 GET");
    // A number past the count is a width for the next argument.
    EXPECT_EQ(FormatTextArgs("%1 %2 %3 %4", args, 3), "GET -7 9  GET");
    EXPECT_EQ(FormatTextArgs("%2$05lld %s", args, 3), "-0007 GET");
    // A null array gives an empty text even though the count says 3.
    EXPECT_EQ(FormatTextArgs("%1", nullptr, 3), "");
}

}  // namespace
}  // namespace Zarn::Runtime
