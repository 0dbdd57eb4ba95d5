/*
 * Checks that registered C++ structures convert to a Value tree and back through ToValue and
 * FromValue. The fixture's constructor fills a registry with one enumeration and four structures,
 * and the tests pass that registry to the conversions, so member names and flags come from the
 * registrations and not from the C++ types. Several tests preset native fields before converting,
 * to tell a field that was written from one that was left alone. Most failures are compared by
 * their full text, so new wording in the conversions has to be repeated here.
 */
#include "runtime/binding/structure_conversion.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {
namespace {

enum class Shade : std::int32_t { Dark = 0, Light = 1 };

struct Point {
    std::int32_t x = 0;
    std::int32_t y = 0;
};

// Has one member for each kind the tests tell apart: text, enumeration, unsigned number, flag,
// nested structure, vector of structures, vector of texts and a raw Value. The size of 8 expected
// in the first test is the number of members registered for it, so a new member changes both.
struct Sample {
    std::string id;
    Shade shade = Shade::Dark;
    std::uint32_t count = 0;
    bool active = false;
    Point origin;
    std::vector<Point> path;
    std::vector<std::string> labels;
    Value extra;
};

// Each default is zero or empty, so a default Flagged shows exactly what the omit flag drops. kept
// is registered without the flag and serves as the control.
struct Flagged {
    std::string note;
    std::int32_t level = 0;
    std::vector<std::int32_t> numbers;
    Shade shade = Shade::Dark;
    bool on = false;
    std::string kept;
};

// key is registered as required and level is not, so the failure cases can break one rule at a
// time.
struct Strict {
    std::string key;
    std::int32_t level = 7;
};

// Must stay out of the fixture's registrations, since its test expects both directions to fail for
// lack of one.
struct Unregistered {
    std::int32_t x = 0;
};

// GoogleTest constructs a new fixture for each test, so each one starts with its own freshly
// filled registry.
class StructureConversionTest : public ::testing::Test {
protected:
    StructureConversionTest() {
        // Input text is matched against these names: "Light" gives Shade::Light, while "Dim" fails
        // with an error that names Shade.
        RegisterEnum<Shade>(registry, "Shade")
            .Enumerator("Dark", Shade::Dark)
            .Enumerator("Light", Shade::Light);
        RegisterStruct<Point>(registry, "Point").Member("x", &Point::x).Member("y", &Point::y);
        RegisterStruct<Sample>(registry, "Sample")
            .Member("id", &Sample::id)
            .Member("shade", &Sample::shade)
            .Member("count", &Sample::count)
            .Member("active", &Sample::active)
            .Member("origin", &Sample::origin)
            .Member("path", &Sample::path)
            .Member("labels", &Sample::labels)
            .Member("extra", &Sample::extra);
        const MemberOptions omit{.flags = kBindingFieldOmitEmpty};
        RegisterStruct<Flagged>(registry, "Flagged")
            .Member("note", &Flagged::note, omit)
            .Member("level", &Flagged::level, omit)
            .Member("numbers", &Flagged::numbers, omit)
            .Member("shade", &Flagged::shade, omit)
            .Member("on", &Flagged::on, omit)
            .Member("kept", &Flagged::kept);
        // The flag asks for more than presence: an input that has key but leaves it empty is
        // rejected like one without it.
        RegisterStruct<Strict>(registry, "Strict")
            .Member("key", &Strict::key, {.flags = kBindingFieldRequired})
            .Member("level", &Strict::level);
    }

    BindingRegistry registry;
};

// Each field is set to something other than its default, so a member that is skipped or read from
// the wrong field shows up in the checks.
TEST_F(StructureConversionTest, NativeToValueCoversEveryMemberKind) {
    Sample sample;
    sample.id = "7";
    sample.shade = Shade::Light;
    sample.count = 3;
    sample.active = true;
    sample.origin = {1, -2};
    sample.path = {{3, 4}, {5, 6}};
    sample.labels = {"a", "b"};
    sample.extra.Member("deep").SetString("copy");

    ValueResult result = ToValue(registry, sample);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    const Value& value = result.GetValue();
    ASSERT_EQ(value.Kind(), ValueKind::Structure);
    EXPECT_EQ(value.Size(), 8u);
    EXPECT_EQ(value.FindMember("id").GetString(), "7");
    const EnumValue shade = value.FindMember("shade").GetEnum();
    EXPECT_EQ(shade.value, 1);
    // The pointer is dereferenced next, so a null has to end the test here and not merely be
    // recorded.
    ASSERT_NE(shade.type, nullptr);
    EXPECT_EQ(shade.type->id, TypeIdOf<Shade>().id);
    // The kind is checked as well as the number, because a uint32_t has to arrive as Unsigned and
    // not as Signed.
    EXPECT_EQ(value.FindMember("count").Kind(), ValueKind::Unsigned);
    EXPECT_EQ(value.FindMember("count").GetUnsigned(), 3u);
    EXPECT_TRUE(value.FindMember("active").GetBool());
    EXPECT_EQ(value.FindMember("origin").FindMember("y").GetSigned(), -2);
    ASSERT_EQ(value.FindMember("path").Size(), 2u);
    EXPECT_EQ(value.FindMember("path").GetElement(1).FindMember("x").GetSigned(), 5);
    EXPECT_EQ(value.FindMember("labels").GetElement(0).GetString(), "a");
    EXPECT_EQ(value.FindMember("extra").FindMember("deep").GetString(), "copy");
}

TEST_F(StructureConversionTest, OmitFlagLeavesZeroAndEmptyMembersOut) {
    Flagged empty;
    ValueResult none = ToValue(registry, empty);
    ASSERT_TRUE(none.Ok());
    // Only the member without the flag remains.
    EXPECT_EQ(none.GetValue().Size(), 1u);
    EXPECT_TRUE(none.GetValue().HasMember("kept"));

    // Nothing flagged may be dropped here. A level of -1 counts as non-zero, and numbers holds a
    // single 0, so a vector is judged by its size and not by its contents. With kept, which is
    // empty but has no flag, that makes 6 members.
    Flagged full{
        .note = "n", .level = -1, .numbers = {0}, .shade = Shade::Light, .on = true, .kept = ""};
    ValueResult all = ToValue(registry, full);
    ASSERT_TRUE(all.Ok());
    EXPECT_EQ(all.GetValue().Size(), 6u);
}

TEST_F(StructureConversionTest, ValueToNativeKeepsDefaultsAndIgnoresUnknownMembers) {
    Value input;
    input.Member("id").SetString("a1");
    input.Member("shade").SetString("Light");
    input.Member("count");  // present but empty: treated as absent
    // Only x is given, so the nested Point is filled in place: y keeps its preset 5 and does not
    // fall back to 0.
    input.Member("origin").Member("x").SetSigned(9);
    input.Member("unknown").SetSigned(1);
    Value& path = input.Member("path");
    path.Element(0).Member("y").SetSigned(2);
    path.Element(1);  // empty element: stays default
    // Text is parsed with its base prefix when the member is a number: "0x10" becomes 16.
    path.Element(2).Member("x").SetString("0x10");

    Sample sample;
    // These three presets get no usable input and must survive: count is present but empty, while
    // origin.y and labels are not mentioned at all.
    sample.count = 42;
    sample.origin.y = 5;
    sample.labels = {"old"};
    ValueResult result = FromValue(registry, input, sample, "sample");
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(sample.id, "a1");
    EXPECT_EQ(sample.shade, Shade::Light);
    EXPECT_EQ(sample.count, 42u);
    EXPECT_EQ(sample.origin.x, 9);
    EXPECT_EQ(sample.origin.y, 5);
    ASSERT_EQ(sample.path.size(), 3u);
    EXPECT_EQ(sample.path[0].y, 2);
    EXPECT_EQ(sample.path[1].x, 0);
    EXPECT_EQ(sample.path[1].y, 0);
    EXPECT_EQ(sample.path[2].x, 16);
    EXPECT_EQ(sample.labels, std::vector<std::string>{"old"});
}

TEST_F(StructureConversionTest, RoundTripGivesTheSameNativeValues) {
    Sample original;
    original.id = "r";
    original.shade = Shade::Light;
    // Lies above 2147483647, the largest int32_t, so a detour through a signed 32-bit number would
    // change it.
    original.count = 4000000000u;
    original.active = true;
    original.path = {{1, 2}};
    // The empty text in the middle has to stay an element of its own, or the copy would end up
    // with two labels.
    original.labels = {"x", "", "z"};
    original.extra.Append().SetFloat(0.5);

    ValueResult value = ToValue(registry, original);
    ASSERT_TRUE(value.Ok());
    Sample copy;
    ValueResult back = FromValue(registry, value.GetValue(), copy, "copy");
    ASSERT_TRUE(back.Ok()) << back.ErrorText();
    EXPECT_EQ(copy.id, original.id);
    EXPECT_EQ(copy.shade, original.shade);
    EXPECT_EQ(copy.count, original.count);
    EXPECT_EQ(copy.active, original.active);
    ASSERT_EQ(copy.path.size(), 1u);
    EXPECT_EQ(copy.path[0].y, 2);
    EXPECT_EQ(copy.labels, original.labels);
    EXPECT_EQ(copy.extra.GetElement(0).GetFloat(), 0.5);
}

// fill is a plain function pointer, so the lambdas in the table cannot capture anything; each
// builds its input on the empty Value it is given. label tells which row a failed check belongs
// to.
struct FailureCase {
    const char* label;
    void (*fill)(Value& input);
    std::string error;
};

// The name in the error depends on where the failure arises. A missing key or an input that is no
// structure is reported against 'strict', the name passed to FromValue, while bad text for level
// is reported against 'level'.
TEST_F(StructureConversionTest, FailuresNameTheMemberThatFailed) {
    const FailureCase cases[] = {
        {"required member missing", [](Value& in) { in.Member("level").SetSigned(1); },
         "Couldn't assign value to 'strict' of type Strict because the input structure doesn't "
         "have required field 'key'."},
        {"required member empty", [](Value& in) { in.Member("key"); },
         "Couldn't assign value to 'strict' of type Strict because the input structure doesn't "
         "have required field 'key'."},
        {"member of the wrong kind",
         [](Value& in) {
             // key is valid here, so the check for required members passes and the failure can
             // only come from level.
             in.Member("key").SetString("k");
             in.Member("level").SetString("high");
         },
         "Value high for 'level' of type int32 is in an incorrect format"},
        {"not a structure", [](Value& in) { in.SetSigned(1); },
         "Couldn't assign value to 'strict' of type Strict because the input not a structure."},
        {"empty input", [](Value&) {}, "A value for 'strict' is required."},
    };
    for (const FailureCase& c : cases) {
        Value input;
        c.fill(input);
        Strict strict;
        ValueResult result = FromValue(registry, input, strict, "strict");
        // A failed EXPECT lets the loop go on, so one broken row does not hide the rows after it.
        EXPECT_FALSE(result.Ok()) << c.label;
        EXPECT_EQ(result.ErrorText(), c.error) << c.label;
    }
}

// Errors carry the nearest name and no path: a bad x inside origin is reported as 'x', not as
// 'origin.x'. Vector elements have no name and borrow the vector's, so a bad element and a bad
// vector both say 'path'; the type tells them apart, Point for the element and vector for the
// whole.
TEST_F(StructureConversionTest, NestedFailuresUseTheInnermostName) {
    struct NestedCase {
        const char* label;
        void (*fill)(Value& input);
        std::string error;
    };
    const NestedCase cases[] = {
        {"member of a nested structure",
         [](Value& in) { in.Member("origin").Member("x").SetFloat(1e20); },
         "Value 1e+20 for 'x' of type int32 is out of range"},
        {"vector element uses the vector's name",
         [](Value& in) { in.Member("labels").Append().SetSigned(3); },
         "Couldn't assign value to 'labels' because the input is not a string."},
        {"vector of structures, element not a structure",
         [](Value& in) { in.Member("path").Append().SetString("p"); },
         "Couldn't assign value to 'path' of type Point because the input not a structure."},
        {"vector given a scalar", [](Value& in) { in.Member("path").SetSigned(1); },
         "Couldn't assign value to 'path' of type vector because the input not a collection."},
        {"enumeration given a bad name", [](Value& in) { in.Member("shade").SetString("Dim"); },
         "Dim is not a valid Shade enumeration value for 'shade'."},
    };
    for (const NestedCase& c : cases) {
        Value input;
        c.fill(input);
        Sample sample;
        ValueResult result = FromValue(registry, input, sample, "sample");
        EXPECT_FALSE(result.Ok()) << c.label;
        EXPECT_EQ(result.ErrorText(), c.error) << c.label;
    }
}

// The input lists its members in the order the fixture registers them. id is written, shade fails,
// and the error must be shade's own and not the one "bad" would cause for count. The target is
// left half converted, so after a failure a caller cannot take it to be unchanged.
TEST_F(StructureConversionTest, FirstFailureStopsTheMembersAfterIt) {
    Value input;
    input.Member("id").SetString("set");
    input.Member("shade").SetFloat(1.0);     // fails
    input.Member("count").SetString("bad");  // would fail too
    input.Member("active").SetBool(true);

    Sample sample;
    ValueResult result = FromValue(registry, input, sample, "sample");
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText(),
              "Couldn't assign value to 'shade' of enum type because the input is of an invalid "
              "type float.");
    EXPECT_EQ(sample.id, "set");  // converted before the failure
    EXPECT_FALSE(sample.active);  // after it: untouched
}

// The old elements 1 and 2 are lost although the conversion fails. That differs from a vector
// member missing from its input, which keeps its contents, as labels does in the test of defaults
// above.
TEST_F(StructureConversionTest, VectorIsEmptiedEvenWhenTheInputIsNoCollection) {
    Value input;
    input.SetString("x");
    std::vector<std::int32_t> numbers{1, 2};
    ValueResult result = FromValue(registry, input, numbers, "numbers");
    EXPECT_FALSE(result.Ok());
    EXPECT_TRUE(numbers.empty());
}

TEST_F(StructureConversionTest, UnregisteredStructures) {
    Unregistered native;
    ValueResult toValue = ToValue(registry, native);
    EXPECT_FALSE(toValue.Ok());
    EXPECT_EQ(toValue.ErrorText(),
              "Couldn't convert native value because it's an unregistered structure.");

    // The input is a proper structure, so the missing registration is the only reason left to
    // fail. The error text covers both reasons, because it is the same for either.
    Value input;
    input.Member("x").SetSigned(1);
    ValueResult fromValue = FromValue(registry, input, native, "thing");
    EXPECT_FALSE(fromValue.Ok());
    EXPECT_EQ(fromValue.ErrorText(),
              "Couldn't assign value to 'thing' because the input is an unregistered structure "
              "or not a structure at all.");
}

TEST_F(StructureConversionTest, ObjectMemberIsADeepCopy) {
    Value input;
    input.Member("extra").Member("k").SetString("v");
    Sample sample;
    // The old number has to give way: extra takes over the input's whole subtree, whereas a nested
    // structure such as origin is merged member by member.
    sample.extra.SetSigned(5);
    ValueResult result = FromValue(registry, input, sample, "sample");
    ASSERT_TRUE(result.Ok());
    // Emptying the source before the check shows that sample.extra owns its text. If it still
    // referred to input's storage, "v" could no longer be relied on.
    input.Clear();
    EXPECT_EQ(sample.extra.FindMember("k").GetString(), "v");
}

}  // namespace
}  // namespace Zarn::Runtime
