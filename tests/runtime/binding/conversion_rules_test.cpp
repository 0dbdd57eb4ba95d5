#include "runtime/binding/conversion_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"
#include "tests/runtime/binding/value_inputs.h"

namespace Zarn::Runtime {
namespace {

using namespace TestInputs;

// The 32-bit limits are held in 64 bits, so kInt32Max + 1 gives 2147483648 instead of overflowing.
constexpr std::int64_t kInt32Min = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::uint64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kUInt64Max = std::numeric_limits<std::uint64_t>::max();
constexpr double kDoubleMax = 1.7976931348623157e308;

// Checks one conversion: success with `expected`, or failure with `error`.
template <typename T, typename Convert>
void ExpectConversion(const Input& input, T expected, const std::string& error, Convert convert) {
    // Each case gets a new result, because a result that already holds an error makes later
    // conversions fail and would spoil the following rows.
    ValueResult result;
    const Value value = Build(input);
    const T converted = convert(result, value);
    if (error.empty()) {
        EXPECT_TRUE(result.Ok()) << input << ": " << result.ErrorText();
        EXPECT_EQ(converted, expected) << input;
    } else {
        // In failing rows the expected value is not compared, so the zeros in the tables there are
        // fillers. The message must match in full.
        EXPECT_FALSE(result.Ok()) << input;
        EXPECT_EQ(result.ErrorText(), error) << input;
    }
}

// An empty error marks a row that must succeed; expected then holds the result. The other case
// structs follow the same scheme.
struct SignedCase {
    Input input;
    std::int64_t expected;
    std::string error;
};

// The prefix of a text chooses the base: "0x10" is 16, and "010" is 8, not 10. Space before the
// number is accepted, space after it is not, and a blank text fails while an empty one gives 0.
// Messages quote the text unchanged, so "42 " leaves two spaces before "for".
TEST(SignedRuleTest, Int32Member) {
    // Fractions are cut off toward zero, so 3.9 gives 3 and -3.9 gives -3. Range errors for floats
    // print six significant digits, hence 2.14748e+09 for 2147483648. A number text too large even
    // for 64 bits is reported as out of range, not as badly formed.
    const SignedCase cases[] = {
        {Text(" 42"), 42, ""},
        {Text("42 "), 0, "Value 42  for 'n' of type int32 is in an incorrect format"},
        {Text(""), 0, ""},
        {Text("0x10"), 16, ""},
        {Text("0X1f"), 31, ""},
        {Text("010"), 8, ""},
        {Text("-0x10"), -16, ""},
        {Text("+7"), 7, ""},
        {Text(" "), 0, "Value   for 'n' of type int32 is in an incorrect format"},
        {Text("x"), 0, "Value x for 'n' of type int32 is in an incorrect format"},
        {Text("0x"), 0, "Value 0x for 'n' of type int32 is in an incorrect format"},
        {Text("2147483648"), 0, "Value 2147483648 for 'n' of type int32 is out of range"},
        {Text("-2147483649"), 0, "Value -2147483649 for 'n' of type int32 is out of range"},
        {Text("99999999999999999999"), 0,
         "Value 99999999999999999999 for 'n' of type int32 is out of range"},
        {Signed(kInt32Min), kInt32Min, ""},
        {Signed(kInt32Max + 1), 0, "Value 2147483648 for 'n' of type int32 is out of range"},
        {Unsigned(2147483647), kInt32Max, ""},
        {Unsigned(2147483648u), 0, "Value 2147483648 for 'n' of type int32 is out of range"},
        {Float(3.9), 3, ""},
        {Float(-3.9), -3, ""},
        {Float(2147483648.0), 0, "Value 2.14748e+09 for 'n' of type int32 is out of range"},
        {Float(std::nan("")), 0, "Value nan for 'n' of type int32 is out of range"},
        {Enumerator(-5), -5, ""},
        {Nothing(), 0, "A value for 'n' is required."},
        {Flag(true), 0,
         "Couldn't assign value to 'n' of type int32 because the input is of an invalid type "
         "bool."},
        {Blob(), 0,
         "Couldn't assign value to 'n' of type int32 because the input is of an invalid type "
         "blob."},
        {Collection(), 0,
         "Couldn't assign value to 'n' of type int32 because the input is of an invalid type "
         "collection."},
        {Structure(), 0,
         "Couldn't assign value to 'n' of type int32 because the input is of an invalid type "
         "structure."},
    };
    for (const SignedCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToSigned(result, v, "n", kInt32Min, kInt32Max, "int32");
        });
    }
}

// The two ends differ for floats: -2^63 is exactly a double and is accepted, while 2^63 is one
// past the largest value and refused.
TEST(SignedRuleTest, FullRangeAsTheYamlReaderUsesIt) {
    const SignedCase cases[] = {
        {Text("-9223372036854775808"), kInt64Min, ""},
        {Text("9223372036854775807"), kInt64Max, ""},
        {Text("9223372036854775808"), 0,
         "Value 9223372036854775808 for 'yaml' of type int64_t is out of range"},
        {Unsigned(9223372036854775808u), 0,
         "Value 9223372036854775808 for 'yaml' of type int64_t is out of range"},
        // The maximum rounds up to 2^63 as a double, which no longer fits.
        {Float(9223372036854775808.0), 0,
         "Value 9.22337e+18 for 'yaml' of type int64_t is out of range"},
        {Float(-9223372036854775808.0), kInt64Min, ""},
    };
    for (const SignedCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToSigned(result, v, "yaml", kInt64Min, kInt64Max, "int64_t");
        });
    }
}

struct UnsignedCase {
    Input input;
    std::uint64_t expected;
    std::string error;
};

// Negative input is refused by its sign, before any rounding: -0.5 fails although cutting it off
// would give 0, and even the text "-0" fails. A space in front does not hide the minus. Positive
// fractions are still cut off, 3.9 to 3.
TEST(UnsignedRuleTest, UInt32Member) {
    const UnsignedCase cases[] = {
        {Text("-1"), 0, "Value -1 for 'u' of type uint32 is out of range"},
        {Text(" -1"), 0, "Value  -1 for 'u' of type uint32 is out of range"},
        {Text("-0"), 0, "Value -0 for 'u' of type uint32 is out of range"},
        {Text("4294967295"), kUInt32Max, ""},
        {Text("4294967296"), 0, "Value 4294967296 for 'u' of type uint32 is out of range"},
        {Text("0x10"), 16, ""},
        {Text("12a"), 0, "Value 12a for 'u' of type uint32 is in an incorrect format"},
        {Text(""), 0, ""},
        {Float(-0.5), 0, "Value -0.5 for 'u' of type uint32 is out of range"},
        {Float(3.9), 3, ""},
        {Float(4294967296.0), 0, "Value 4.29497e+09 for 'u' of type uint32 is out of range"},
        {Signed(-1), 0, "Value -1 for 'u' of type uint32 is out of range"},
        {Signed(4294967296), 0, "Value 4294967296 for 'u' of type uint32 is out of range"},
        {Signed(4294967295), kUInt32Max, ""},
        {Unsigned(4294967296u), 0, "Value 4294967296 for 'u' of type uint32 is out of range"},
        {Enumerator(-1), 0, "Value -1 for 'u' of type uint32 is out of range"},
        {Enumerator(3), 3, ""},
        {Nothing(), 0, "A value for 'u' is required."},
        {Flag(false), 0,
         "Couldn't assign value to 'u' of type uint32 because the input is of an invalid type "
         "bool."},
    };
    for (const UnsignedCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToUnsigned(result, v, "u", kUInt32Max, "uint32");
        });
    }
}

// 2^64 - 1 has no exact double, so converting the limit gives 2^64; the float row uses precisely
// that number and must still be refused.
TEST(UnsignedRuleTest, FullRangeAsTheYamlReaderUsesIt) {
    const UnsignedCase cases[] = {
        {Text("18446744073709551615"), kUInt64Max, ""},
        {Text("18446744073709551616"), 0,
         "Value 18446744073709551616 for 'yaml' of type uint64_t is out of range"},
        // strtoull would wrap this round to the maximum.
        {Text("-1"), 0, "Value -1 for 'yaml' of type uint64_t is out of range"},
        {Float(18446744073709551616.0), 0,
         "Value 1.84467e+19 for 'yaml' of type uint64_t is out of range"},
    };
    for (const UnsignedCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToUnsigned(result, v, "yaml", kUInt64Max, "uint64_t");
        });
    }
}

struct FloatingCase {
    Input input;
    double expected;
    std::string error;
};

// Text may use hexadecimal floating-point syntax: "0x1p4" is 1 times 2 to the 4th, 16. "1e-400" is
// too small for a double and counts as out of range rather than becoming 0. "inf" and "nan" are
// readable as numbers but are refused on range, like an infinite float input.
TEST(FloatingRuleTest, DoubleAsTheYamlReaderUsesIt) {
    const FloatingCase cases[] = {
        {Text("1.5"), 1.5, ""},
        {Text("  -2.5e3"), -2500.0, ""},
        {Text("0x1p4"), 16.0, ""},
        {Text(""), 0.0, ""},
        {Text("1.5x"), 0.0, "Value 1.5x for 'yaml' of type double is in an incorrect format"},
        {Text("1e999"), 0.0, "Value 1e999 for 'yaml' of type double is out of range"},
        {Text("1e-400"), 0.0, "Value 1e-400 for 'yaml' of type double is out of range"},
        {Text("inf"), 0.0, "Value inf for 'yaml' of type double is out of range"},
        {Text("nan"), 0.0, "Value nan for 'yaml' of type double is out of range"},
        {Signed(-3), -3.0, ""},
        {Unsigned(7), 7.0, ""},
        {Float(kDoubleMax), kDoubleMax, ""},
        {Float(std::numeric_limits<double>::infinity()), 0.0,
         "Value inf for 'yaml' of type double is out of range"},
        {Enumerator(2), 2.0, ""},
        {Nothing(), 0.0, "A value for 'yaml' is required."},
        {Flag(true), 0.0,
         "Couldn't assign value to 'yaml' of type double because the input is of an invalid "
         "type bool."},
        {Collection(), 0.0,
         "Couldn't assign value to 'yaml' of type double because the input is of an invalid "
         "type collection."},
    };
    for (const FloatingCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToFloating(result, v, "yaml", -kDoubleMax, kDoubleMax, "double");
        });
    }
}

// The limits of 100 either way are far narrower than a real float, which shows that the range
// comes from the arguments and the type name merely feeds the message. 1000 fits a float yet
// fails; the limit 100 itself passes.
TEST(FloatingRuleTest, NarrowRangeRefusesWhatDoesNotFit) {
    const FloatingCase cases[] = {
        {Float(1e300), 0.0, "Value 1e+300 for 'f' of type float is out of range"},
        {Signed(100), 100.0, ""},
        {Signed(1000), 0.0, "Value 1000 for 'f' of type float is out of range"},
        {Text("-101"), 0.0, "Value -101 for 'f' of type float is out of range"},
    };
    for (const FloatingCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToFloating(result, v, "f", -100.0, 100.0, "float");
        });
    }
}

struct BoolCase {
    Input input;
    bool expected;
    std::string error;
};

// Matching is exact: case and leading space count. Unlike in the number rules, an empty text is an
// error, and the numeric inputs 1 and 0.0 are refused although the texts "1" and "0" are accepted.
TEST(BoolRuleTest, AcceptsFlagsAndTheFourTexts) {
    // Follows "Value " and the offending text. It starts with a space, so an empty text leaves two
    // spaces in the message.
    const std::string badFormat =
        " for 'b' of type bool is in an incorrect format. Options are \"true\", \"false\", \"1\", "
        "\"0\".";
    const BoolCase cases[] = {
        {Flag(true), true, ""},
        {Flag(false), false, ""},
        {Text("true"), true, ""},
        {Text("1"), true, ""},
        {Text("false"), false, ""},
        {Text("0"), false, ""},
        {Text("TRUE"), false, "Value TRUE" + badFormat},
        {Text(" true"), false, "Value  true" + badFormat},
        {Text(""), false, "Value " + badFormat},
        {Signed(1), false,
         "Couldn't assign value to 'b' of type bool because the input is of an invalid type "
         "signed."},
        {Float(0.0), false,
         "Couldn't assign value to 'b' of type bool because the input is of an invalid type "
         "float."},
        {Nothing(), false, "A value for 'b' is required."},
    };
    for (const BoolCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [](ValueResult& result, const Value& v) {
            return ConvertToBool(result, v, "b");
        });
    }
}

enum class AgreementKind : std::int32_t { Eula = 0, TermsOfUse = 1 };

// Gives each test a registry of its own with the enum registered; kind points to the record found
// there, so it is valid only while that registry lives.
class EnumRuleTest : public ::testing::Test {
protected:
    EnumRuleTest() {
        RegisterEnum<AgreementKind>(registry, "AgreementKind")
            .Enumerator("Eula", AgreementKind::Eula)
            .Enumerator("TermsOfUse", AgreementKind::TermsOfUse);
        kind = registry.FindType(TypeIdOf<AgreementKind>());
    }

    BindingRegistry registry;
    const BindingTypeInfo* kind = nullptr;
};

struct EnumCase {
    Input input;
    std::int32_t expected;
    std::string error;
};

TEST_F(EnumRuleTest, NamesNumbersAndTexts) {
    ASSERT_NE(kind, nullptr);
    static const TypeId otherType{0x1234};
    const EnumCase cases[] = {
        {Text("TermsOfUse"), 1, ""},
        {Signed(1), 1, ""},
        {Text("1"), 1, ""},
        {Unsigned((1ull << 32) + 1), 1, ""},
        {Signed(-4294967295), 1, ""},
        {Text("0x100000001"), 1, ""},
        {Text(""), 0, ""},
        {Text("termsofuse"), 0,
         "termsofuse is not a valid AgreementKind enumeration value for 'kind'."},
        {Text("99999999999999999999"), 0,
         "99999999999999999999 is not a valid AgreementKind enumeration value for 'kind'."},
        {Signed(2), 0, "2 is not a valid AgreementKind enumeration value for 'kind'."},
        {Unsigned(2), 0, "2 is not a valid AgreementKind enumeration value for 'kind'."},
        // The type carried by an enum input is not compared.
        {Enumerator(1, &otherType), 1, ""},
        {Enumerator(7, &otherType), 0,
         "7 is not a valid AgreementKind enumeration value for 'kind'."},
        {Float(1.0), 0,
         "Couldn't assign value to 'kind' of enum type because the input is of an invalid type "
         "float."},
        {Flag(true), 0,
         "Couldn't assign value to 'kind' of enum type because the input is of an invalid type "
         "bool."},
        {Nothing(), 0, "A value for 'kind' is required."},
    };
    for (const EnumCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [&](ValueResult& result, const Value& v) {
            return ConvertToEnumerator(result, v, "kind", *kind);
        });
    }
}

// An enumerator turns into its name, which takes the registry to resolve the type the input
// carries. An unknown number, an unregistered type and a null type fail with the same wording.
// Plain numbers and flags are not turned into text: Signed(5) fails and does not give "5".
TEST_F(EnumRuleTest, TextRuleNamesEnumerators) {
    const TypeId& kindId = TypeIdOf<AgreementKind>();
    // This id is never registered, so the number 1 fails with it although it names TermsOfUse
    // under kindId.
    static const TypeId unregistered{0x4321};
    struct TextCase {
        Input input;
        std::string expected;
        std::string error;
    };
    const TextCase cases[] = {
        {Text("abc"), "abc", ""},
        {Text(""), "", ""},
        {Enumerator(1, &kindId), "TermsOfUse", ""},
        {Enumerator(5, &kindId), "", "5 is not a valid enumeration value for 't'."},
        {Enumerator(1, &unregistered), "", "1 is not a valid enumeration value for 't'."},
        {Enumerator(1, nullptr), "", "1 is not a valid enumeration value for 't'."},
        {Signed(5), "", "Couldn't assign value to 't' because the input is not a string."},
        {Flag(true), "", "Couldn't assign value to 't' because the input is not a string."},
        {Nothing(), "", "A value for 't' is required."},
    };
    for (const TextCase& c : cases) {
        ExpectConversion(c.input, c.expected, c.error, [&](ValueResult& result, const Value& v) {
            return ConvertToText(result, v, "t", &registry);
        });
    }
}

// A failed ValueResult stays failed: later conversions return the zero value of their type and
// leave the first message in place. A caller can thus run a chain of conversions and check once at
// the end.
TEST(ConversionRulesTest, FirstFailureWins) {
    ValueResult result;
    Value text;
    text.SetString("x");
    (void)ConvertToSigned(result, text, "first", kInt32Min, kInt32Max, "int32");
    ASSERT_FALSE(result.Ok());
    // Copied into a string of its own, so that the comparison at the end has the text as it stood
    // before the later calls.
    const std::string first(result.ErrorText());

    Value fine;
    fine.SetSigned(4);
    // 4 is in range and would convert on a new result; the 0 shows that the earlier failure
    // prevails.
    EXPECT_EQ(ConvertToSigned(result, fine, "second", kInt32Min, kInt32Max, "int32"), 0);
    EXPECT_FALSE(ConvertToBool(result, Value::Empty(), "third"));
    EXPECT_EQ(ConvertToText(result, fine, "fourth", nullptr), "");
    EXPECT_EQ(result.ErrorText(), first);
}

}  // namespace
}  // namespace Zarn::Runtime
