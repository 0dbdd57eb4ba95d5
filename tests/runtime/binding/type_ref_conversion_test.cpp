/*
 * Checks the conversions that learn the native type at run time, from a type reference, and reach
 * the native object through its address. BindingTypeRefOf<T> makes the reference with the help of
 * the registry, ConvertFromValue writes to the object and reports into a ValueResult, and
 * ConvertToValue returns its result. Reference and object have to describe the same type. The last
 * test gives bare type codes instead, to reach the failures.
 */
#include "runtime/binding/type_ref_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {
namespace {

enum class Mode : std::int32_t { Off = 0, On = 1 };
// One byte wide beside Mode's four, so the conversion has to respect the registered width. 200 is
// above 127, the largest signed byte, so it also has to respect the sign.
enum class Small : std::uint8_t { Zero = 0, Big = 200 };

struct Entry {
    std::string key;
    Mode mode = Mode::Off;
};

class TypeRefConversionTest : public ::testing::Test {
protected:
    TypeRefConversionTest() {
        RegisterEnum<Mode>(registry, "Mode")
            .Enumerator("Off", Mode::Off)
            .Enumerator("On", Mode::On);
        RegisterEnum<Small>(registry, "Small")
            .Enumerator("Zero", Small::Zero)
            .Enumerator("Big", Small::Big);
        RegisterStruct<Entry>(registry, "Entry")
            .Member("key", &Entry::key)
            .Member("mode", &Entry::mode);
    }

    // Takes the reference and the destination from the same T, so the two cannot disagree. "arg"
    // is the name that the expected error texts contain.
    template <typename T>
    ValueResult From(const Value& input, T& native) {
        ValueResult result;
        ConvertFromValue(registry, result, BindingTypeRefOf<T>(registry), input, &native, "arg");
        return result;
    }

    BindingRegistry registry;
};

TEST_F(TypeRefConversionTest, ScalarsByTheirCode) {
    Value text;
    // 0x7f is 127, the largest int8_t, and must just fit. The 65536 further down is one more than
    // the largest uint16_t and must just fail.
    text.SetString("0x7f");
    std::int8_t small = 0;
    ASSERT_TRUE(From(text, small).Ok());
    EXPECT_EQ(small, 127);

    std::uint16_t word = 0;
    text.SetString("65536");
    ValueResult tooBig = From(text, word);
    EXPECT_EQ(tooBig.ErrorText(), "Value 65536 for 'arg' of type uint16 is out of range");

    // 0.25 is a power of two and exact in both float and double, so the checks can compare for
    // equality even after the value is widened again.
    float single = 0;
    text.SetString("0.25");
    ASSERT_TRUE(From(text, single).Ok());
    EXPECT_EQ(single, 0.25f);

    // The same text goes into a string unparsed, so it has to come out character for character.
    std::string string;
    ASSERT_TRUE(From(text, string).Ok());
    EXPECT_EQ(string, "0.25");

    ValueResult back = ConvertToValue(registry, BindingTypeRefOf<float>(registry), &single);
    EXPECT_EQ(back.GetValue().GetFloat(), 0.25);
}

TEST_F(TypeRefConversionTest, EnumerationsByTheirRegisteredWidth) {
    Value name;
    name.SetString("Big");
    Small small = Small::Zero;
    ASSERT_TRUE(From(name, small).Ok());
    EXPECT_EQ(small, Small::Big);

    Mode mode = Mode::On;
    ValueResult value = ConvertToValue(registry, BindingTypeRefOf<Mode>(registry), &mode);
    ASSERT_TRUE(value.Ok());
    EXPECT_EQ(value.GetValue().GetEnum().value, 1);
    // Compares addresses: the value must point at the very object TypeIdOf<Mode>() returns, and an
    // equal copy would not do.
    EXPECT_EQ(value.GetValue().GetEnum().type, &TypeIdOf<Mode>());
}

TEST_F(TypeRefConversionTest, StructuresAndTheirVectors) {
    Entry entry;
    ValueResult empty = From(Value::Empty(), entry);
    EXPECT_EQ(empty.ErrorText(), "A value for 'arg' is required.");

    // Each element sets a different member and leaves the other out, so elements are converted
    // independently and neither needs to be complete.
    Value list;
    list.Append().Member("key").SetString("a");
    list.Append().Member("mode").SetString("On");
    std::vector<Entry> entries;
    ValueResult result = From(list, entries);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].key, "a");
    EXPECT_EQ(entries[1].mode, Mode::On);

    ValueResult back =
        ConvertToValue(registry, BindingTypeRefOf<std::vector<Entry>>(registry), &entries);
    ASSERT_TRUE(back.Ok());
    EXPECT_EQ(back.GetValue().GetElement(0).FindMember("key").GetString(), "a");

    std::vector<Mode> modes;
    Value names;
    names.Append().SetString("On");
    names.Append().SetString("Off");
    ASSERT_TRUE(From(names, modes).Ok());
    EXPECT_EQ(modes, (std::vector<Mode>{Mode::On, Mode::Off}));
}

TEST_F(TypeRefConversionTest, CodesWithoutANativeFormFail) {
    const BindingTypeCode codes[] = {BindingTypeCode::None, BindingTypeCode::Blob,
                                     BindingTypeCode::Callback, BindingTypeCode::Map};
    for (BindingTypeCode code : codes) {
        int native = 0;
        ValueResult result;
        Value input;
        input.SetSigned(1);
        ConvertFromValue(registry, result, {code}, input, &native, "arg");
        // The message contains the code as a number, so the expected text is built from the code
        // and stays right if the enumerators are renumbered.
        EXPECT_EQ(result.ErrorText(), "Couldn't convert 'arg' because its binding type " +
                                          std::to_string(static_cast<int>(code)) +
                                          " has no native conversion.");
        ValueResult out = ConvertToValue(registry, {code}, &native, "arg");
        EXPECT_FALSE(out.Ok());
    }
    // An enumeration the registry does not know.
    Mode mode = Mode::Off;
    ValueResult result;
    Value input;
    input.SetString("On");
    // Enum does have a native form, but the code alone does not say which enumeration is meant.
    // The error therefore differs from the one in the loop above.
    ConvertFromValue(registry, result, {BindingTypeCode::Enum}, input, &mode, "arg");
    EXPECT_EQ(result.ErrorText(),
              "Couldn't assign value to 'arg' because its enumeration is not registered.");
}

}  // namespace
}  // namespace Zarn::Runtime
