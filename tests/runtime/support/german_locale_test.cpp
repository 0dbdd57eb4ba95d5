// Numbers read and written by the runtime while the process runs under a
// German locale (decimal comma), as inside a localised client that called
// setlocale(LC_ALL, ""). Every text must read and print as in the "C"
// locale: the host owns the locale, the texts belong to a wire format.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "runtime/binding/conversion_rules.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "runtime/support/format_text.h"
#include "runtime/support/number_text.h"
#include "support/german_locale.h"

namespace Zarn::Runtime {
namespace {

// The locale object is a member, so it exists before SetUp runs and lasts until the test is over;
// the tests call the readers and the formatter without touching the locale themselves.
class GermanLocaleTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping in SetUp also keeps the test body from running, so a machine without the locale
        // reports a skip and not a pass that proved nothing.
        if (!german_.Active()) {
            GTEST_SKIP() << "no German locale: " << german_.Problem();
        }
    }

    TestSupport::GermanLocale german_;
};

// Wraps a text as a Value so that the conversion rules have to parse it. The size is passed along,
// so the view needs no terminator.
Value Text(std::string_view text) {
    Value value;
    value.SetString(text.data(), text.size());
    return value;
}

// Both ends of the allowed range in the floating test, so a finite number cannot fail there for
// lying outside the caller's bounds; overflow, underflow and not-a-number still can.
constexpr double kInf = std::numeric_limits<double>::infinity();

struct DoubleCase {
    const char* text;
    bool ok;
    double expected;  // when ok
    const char* error;
};

// The whole text has to be a number: blanks in front are skipped, but one behind it makes the
// format wrong, as a comma does. Hexadecimal digits take a binary exponent, so 0x1.8p1 is 1.5 * 2
// = 3. The last row is the smallest normal double, just above the underflow that is refused.
TEST_F(GermanLocaleTest, FloatingRuleReadsPointsNotCommas) {
    const DoubleCase cases[] = {
        {"1.5", true, 1.5, ""},
        {" \t\n\v\f\r-2.25", true, -2.25, ""},
        {"+.5", true, 0.5, ""},
        {"1e3", true, 1000.0, ""},
        {"0x1.8p1", true, 3.0, ""},
        {"-0X10", true, -16.0, ""},
        {"inf", true, kInf, ""},
        {"-Infinity", true, -kInf, ""},
        // Not-a-number reads as a number and then lies outside every range.
        {"NaN", false, 0, "Value NaN for 'x' of type double is out of range"},
        {"nan(123)", false, 0, "Value nan(123) for 'x' of type double is out of range"},
        {"1,5", false, 0, "Value 1,5 for 'x' of type double is in an incorrect format"},
        {"1.5 ", false, 0, "Value 1.5  for 'x' of type double is in an incorrect format"},
        {"0x", false, 0, "Value 0x for 'x' of type double is in an incorrect format"},
        {"+-1", false, 0, "Value +-1 for 'x' of type double is in an incorrect format"},
        {"1e400", false, 0, "Value 1e400 for 'x' of type double is out of range"},
        {"-1e400", false, 0, "Value -1e400 for 'x' of type double is out of range"},
        {"1e-400", false, 0, "Value 1e-400 for 'x' of type double is out of range"},
        // Subnormal: an underflow, as the C library reports it.
        {"1e-310", false, 0, "Value 1e-310 for 'x' of type double is out of range"},
        {"2.2250738585072014e-308", true, 2.2250738585072014e-308, ""},
    };
    for (const DoubleCase& c : cases) {
        SCOPED_TRACE(c.text);
        ValueResult result;
        const double value = ConvertToFloating(result, Text(c.text), "x", -kInf, kInf, "double");
        ASSERT_EQ(result.Ok(), c.ok) << result.ErrorText();
        if (!c.ok) {
            EXPECT_EQ(result.ErrorText(), c.error);
        } else {
            // Exact comparison works because a correctly rounded parse gives the same double as
            // the literal in the table.
            EXPECT_EQ(value, c.expected);
        }
    }
}

// Unlike the rule above, the reader takes the number at the front and reports where it stopped. An
// unfinished tail is given back: '1e' reads as 1 with one byte used, and 'infinite' as 'inf'. A
// lone point is no number, so nothing is consumed, not even the blanks before it.
TEST_F(GermanLocaleTest, DoubleReaderStopsWhereStrtodStops) {
    struct Case {
        const char* text;
        std::size_t read;
        bool outOfRange;
        double value;
    };
    // Out of range still moves the stop past the whole number and still sets a value: infinity for
    // 1e999, zero for 1e-999 and the subnormal itself for -1e-310.
    const Case cases[] = {
        {"2.5kg", 3, false, 2.5},      {"1e", 1, false, 1.0},      {"0x", 1, false, 0.0},
        {"0xg", 1, false, 0.0},        {"  .", 0, false, 0.0},     {"infinite", 3, false, kInf},
        {"1e999x", 5, true, kInf},     {"-1e999", 6, true, -kInf}, {"1e-999", 6, true, 0.0},
        {"-1e-310", 7, true, -1e-310},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string_view text = c.text;
        // No row expects -1, so the zero in the '  .' row shows that a result is stored even when
        // nothing is read.
        double value = -1;
        const ParsedNumberText parsed =
            ParseDoubleText(text.data(), text.data() + text.size(), value);
        EXPECT_EQ(static_cast<std::size_t>(parsed.stop - text.data()), c.read);
        EXPECT_EQ(parsed.outOfRange, c.outOfRange);
        EXPECT_EQ(value, c.value);
    }
}

// The prefix chooses the base: 0x10 is 16, 010 is octal 8, and 08 has the wrong format because 8
// is no octal digit. An empty text reads as 0. A negative text for an unsigned target is out of
// range instead of wrapping to a huge number.
TEST_F(GermanLocaleTest, IntegerRulesKeepBaseSignAndSpace) {
    struct Case {
        const char* text;
        bool asUnsigned;
        bool ok;
        std::uint64_t expected;  // the bits of the result
        const char* error;
    };
    // Two's complement bits, 2^64 - 7, because one column holds signed and unsigned results alike.
    constexpr std::uint64_t kMinusSeven = static_cast<std::uint64_t>(std::int64_t{-7});
    const Case cases[] = {
        {" \t42", false, true, 42, ""},
        {"-0x10", false, true, static_cast<std::uint64_t>(std::int64_t{-16}), ""},
        {"010", false, true, 8, ""},
        {"+7", false, true, 7, ""},
        {"", false, true, 0, ""},
        {"-7", false, true, kMinusSeven, ""},
        {"-9223372036854775808", false, true, std::uint64_t{1} << 63, ""},
        {"9223372036854775808", false, false, 0,
         "Value 9223372036854775808 for 'n' of type int64_t is out of range"},
        {"1.5", false, false, 0, "Value 1.5 for 'n' of type int64_t is in an incorrect format"},
        {"08", false, false, 0, "Value 08 for 'n' of type int64_t is in an incorrect format"},
        {"0X1f", true, true, 31, ""},
        {"18446744073709551615", true, true, UINT64_MAX, ""},
        {"18446744073709551616", true, false, 0,
         "Value 18446744073709551616 for 'n' of type uint64_t is out of range"},
        {" -1", true, false, 0, "Value  -1 for 'n' of type uint64_t is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ValueResult result;
        std::uint64_t bits;
        if (c.asUnsigned) {
            bits = ConvertToUnsigned(result, Text(c.text), "n", UINT64_MAX, "uint64_t");
        } else {
            bits = static_cast<std::uint64_t>(
                ConvertToSigned(result, Text(c.text), "n", INT64_MIN, INT64_MAX, "int64_t"));
        }
        ASSERT_EQ(result.Ok(), c.ok) << result.ErrorText();
        if (c.ok) {
            EXPECT_EQ(bits, c.expected);
        } else {
            EXPECT_EQ(result.ErrorText(), c.error);
        }
    }
}

TEST_F(GermanLocaleTest, YamlNumbersReadAsInTheCLocale) {
    // Mixes an explicit tag with plain scalars. 2.5e3 and 0x1p3 are whole, 2500 and 1 * 2^3 = 8,
    // and can be read back as unsigned.
    const ValueResult tagged = ReadYaml("a: !!float 2.5\nb: 1.5\nc: 2.5e3\nd: -0.25\ne: 0x1p3\n");
    ASSERT_TRUE(tagged.Ok()) << tagged.ErrorText();
    const Value& tree = tagged.GetValue();
    EXPECT_EQ(tree.FindMember("a").GetFloat(-1), 2.5);
    EXPECT_EQ(tree.FindMember("b").GetFloat(-1), 1.5);
    EXPECT_EQ(tree.FindMember("c").GetUnsigned(0), 2500u);
    EXPECT_EQ(tree.FindMember("d").GetFloat(-1), -0.25);
    EXPECT_EQ(tree.FindMember("e").GetUnsigned(0), 8u);

    // The comma is no radix in YAML: a plain "1,5" stays a text.
    const ValueResult comma = ReadYaml("1,5");
    ASSERT_TRUE(comma.Ok());
    EXPECT_EQ(comma.GetValue().GetString(), "1,5");

    // An overflow under the explicit tag fails the whole read, with the wording of the floating
    // rule and 'yaml' as the value's name.
    const ValueResult overflow = ReadYaml("!!float 1e400");
    EXPECT_FALSE(overflow.Ok());
    EXPECT_EQ(overflow.ErrorText(), "Value 1e400 for 'yaml' of type double is out of range");
}

TEST_F(GermanLocaleTest, JsonAndMessagePackNumbersAreUnaffected) {
    const ValueResult json = ReadJson("[1.5, -2.5e3, 0.125]");
    ASSERT_TRUE(json.Ok()) << json.ErrorText();
    EXPECT_EQ(json.GetValue().GetElement(0).GetFloat(), 1.5);
    EXPECT_EQ(json.GetValue().GetElement(1).GetFloat(), -2500.0);
    EXPECT_EQ(json.GetValue().GetElement(2).GetFloat(), 0.125);

    // MessagePack keeps a double as binary and not as digits, so there is no radix character for
    // the locale to change.
    const std::uint8_t onePointFive[] = {0xCB, 0x3F, 0xF8, 0, 0, 0, 0, 0, 0};
    const ValueResult msgpack = ReadMessagePack(onePointFive, sizeof onePointFive);
    ASSERT_TRUE(msgpack.Ok()) << msgpack.ErrorText();
    EXPECT_EQ(msgpack.GetValue().GetFloat(), 1.5);
}

// The printf family takes its radix character from the locale, so a plain snprintf of 1.5 would
// give a comma here; FormatText must still print a point.
TEST_F(GermanLocaleTest, FormatTextPrintsAPoint) {
    struct Case {
        const char* tmpl;
        double value;
        const char* expected;
    };
    // Padding counts the finished number: 3.14159 becomes 3.142, five characters, and gets five
    // spaces to reach 10. With '#' and no decimals the point still follows the digit.
    const Case cases[] = {
        {"%1", 1.5, "1.5"},
        {"[%1$.2f]", 1.5, "[1.50]"},
        {"%1$e", 1.5, "1.500000e+00"},
        {"%1$E", -0.25, "-2.500000E-01"},
        {"%1$a", 1.5, "0x1.8p+0"},
        {"%1$#.0f", 2.0, "2."},
        {"%1$10.3f|", 3.14159, "     3.142|"},
        {"%1$Lg", 0.5, "0.5"},
        {"%1$g", 1e100, "1e+100"},
        {"Value %1 for 'x' is out of range", -0.5, "Value -0.5 for 'x' is out of range"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tmpl);
        EXPECT_EQ(FormatText(c.tmpl, c.value), c.expected);
    }
    // A text argument keeps its commas: only the number's radix is the
    // formatter's to choose.
    EXPECT_EQ(FormatText("%1 %2", std::string_view("a,b"), 0.5), "a,b 0.5");
}

}  // namespace
}  // namespace Zarn::Runtime
