#include "runtime/binding/host_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {
namespace {

// Reads the description the way the host does, from raw bytes. Offsets are
// the host's i386 offsets; on a 64-bit build each pointer field before the
// one read is four bytes wider, so a field is addressed by its i386 offset
// and the number of pointer fields that precede it.
constexpr std::size_t kWidening = sizeof(void*) - 4;

// A view that holds just an address: it copies cheaply and owns nothing, so the description must
// outlive it. Each read passes the i386 offset and the count of pointers before it, and At turns
// the pair into a real address.
class RawRecord {
public:
    explicit RawRecord(const void* base) : base_(static_cast<const unsigned char*>(base)) {}

    std::uint32_t Word(std::size_t offset, std::size_t pointersBefore) const {
        std::uint32_t word;
        // Copied rather than dereferenced because the records are packed and a field may sit at an
        // unaligned address. Word(12, 2) lands on byte 20 in a 64-bit build, and the pointer read
        // by Pointer(8, 1) on byte 12.
        std::memcpy(&word, At(offset, pointersBefore), sizeof word);
        return word;
    }
    std::int32_t SignedWord(std::size_t offset, std::size_t pointersBefore) const {
        return static_cast<std::int32_t>(Word(offset, pointersBefore));
    }
    std::uint8_t Byte(std::size_t offset, std::size_t pointersBefore) const {
        return *At(offset, pointersBefore);
    }
    const void* Pointer(std::size_t offset, std::size_t pointersBefore) const {
        const void* pointer;
        std::memcpy(&pointer, At(offset, pointersBefore), sizeof pointer);
        return pointer;
    }
    std::string Text(std::size_t offset, std::size_t pointersBefore) const {
        const auto* text = static_cast<const char*>(Pointer(offset, pointersBefore));
        // A null pointer becomes "<null>", so an expected "" proves that the record holds a real
        // empty string and not a null.
        return text != nullptr ? std::string(text) : std::string("<null>");
    }
    // Reads an array of text pointers whose length is stored in a separate field. A null array is
    // fine as long as its count is 0, but the texts themselves must not be null, since they go
    // straight into std::string.
    std::vector<std::string> Texts(std::size_t arrayOffset, std::size_t arrayPointers,
                                   std::size_t countOffset, std::size_t countPointers) const {
        std::vector<std::string> texts;
        const auto* array = static_cast<const unsigned char*>(Pointer(arrayOffset, arrayPointers));
        const std::uint32_t count = Word(countOffset, countPointers);
        for (std::uint32_t i = 0; i < count; ++i) {
            const char* text;
            // The array elements are real pointers, so the step is sizeof(void*) and needs no
            // widening.
            std::memcpy(&text, array + i * sizeof(void*), sizeof text);
            texts.emplace_back(text);
        }
        return texts;
    }

private:
    const unsigned char* At(std::size_t offset, std::size_t pointersBefore) const {
        // With 8-byte pointers kWidening is 4, so offset 20 after 3 pointers becomes 20 + 12 = 32;
        // with 4-byte pointers the offset is used as it stands.
        return base_ + offset + pointersBefore * kWidening;
    }

    const unsigned char* base_;
};

// Follows the chain through the first word of each record.
std::vector<RawRecord> Walk(const void* first) {
    std::vector<RawRecord> records;
    // The link to the next record must be the first field of each record type, and the last link
    // must be null or the loop does not end.
    for (const void* record = first; record != nullptr; record = RawRecord(record).Pointer(0, 0)) {
        records.emplace_back(record);
    }
    return records;
}

// Keyed by the name at offset 4 (types, events, members, enumerators, arguments).
std::map<std::string, RawRecord> ByName(const void* first, std::size_t nameOffset,
                                        std::size_t pointersBefore) {
    std::map<std::string, RawRecord> records;
    for (const RawRecord& record : Walk(first)) {
        // emplace keeps the first record of a repeated name. Function records pass offset 12 with
        // 2 pointers before it, because their name is not at offset 4.
        records.emplace(record.Text(nameOffset, pointersBefore), record);
    }
    return records;
}

// The values run against the alphabet on purpose of the order check: by value or by registration b
// comes first, by name a does.
enum class Letter : std::int32_t { A = 2, B = 1 };

struct Inner {
    std::int32_t n = 0;
};

// The members cover a text, an enum, a list of structs and a plain number that is exposed as
// another type.
struct Outer {
    std::string title;
    Letter letter = Letter::A;
    std::vector<Inner> inners;
    std::uint32_t code = 0;
};

// Has no members, so its type record has to show what an empty chain looks like.
struct Empty {};

// Measures the offset on a live object, because the sizes of std::string and std::vector differ
// between builds and cannot be written down as numbers.
template <typename M>
std::uint32_t OffsetIn(const Outer& object, const M& member) {
    return static_cast<std::uint32_t>(reinterpret_cast<const char*>(&member) -
                                      reinterpret_cast<const char*>(&object));
}

// Inner is registered before Outer because Outer's code member looks it up by name at that moment.
// In the same way Outer must exist before the function and the event that refer to it.
class HostDescriptionTest : public ::testing::Test {
protected:
    HostDescriptionTest() {
        RegisterEnum<Letter>(registry, "Letter")
            .Enumerator("b", Letter::B, "bee")
            .Enumerator("a", Letter::A)
            .Description("letters")
            .Tags({"x", "y"});
        RegisterStruct<Inner>(registry, "Inner").Member("n", &Inner::n);
        RegisterStruct<Outer>(registry, "Outer")
            .Member("title", &Outer::title, "the title")
            .Member("letter", &Outer::letter, {.optional = true})
            .Member("inners", &Outer::inners)
            .Member("code", &Outer::code,
                    {.exposedType = {BindingTypeCode::Struct, BindingTypeCode::None,
                                     registry.FindTypeByName("Inner")}});
        RegisterStruct<Empty>(registry, "Empty");

        // The DescribeArgument calls apply to the arguments in order: the first names argument 0
        // "id", the second names argument 1 "filter" and also gives it an exposed type.
        BindingFunctionBuilder function = registry.RegisterFunction("GetOuter", 2);
        function.SetArgument(0, {BindingTypeCode::String}, false)
            .SetArgument(1, BindingTypeRefOf<std::vector<Inner>>(registry), true)
            .SetReturnType(BindingTypeRefOf<Outer>(registry))
            .DescribeArgument("id", "which one")
            .DescribeArgument("filter", "", {BindingTypeCode::Object});
        // These fields are set through a reference to the registered function, so they have to be
        // written before DescribeApi runs.
        BindingFunctionInfo& info = function.Function();
        info.nameSpace = "ns";
        info.help = "help";
        info.threadSafe = true;
        info.async = true;
        info.tags = {"t1"};
        // The bare counterpart of GetOuter: no arguments, return type, tags or flags, to pin down
        // the defaults.
        registry.RegisterFunction("Plain", 0);

        registry.FindOrAddEvent("OnOuter", registry.FindTypeByName("Outer"))
            .SetDescription("fired")
            .AddTag("e");
        registry.FindOrAddEvent("OnNothing", nullptr);
        // Must stay last so that the description covers everything registered above. A test that
        // registers more has to take a new one.
        description = registry.DescribeApi();
    }

    BindingRegistry registry;
    HostApiDescription description{};
};

// Expects 2 functions, 4 types (Letter, Inner, Outer, Empty) and 2 events, and checks that each
// stored count equals the length of its chain.
TEST_F(HostDescriptionTest, ApiRecordCountsMatchItsChains) {
    const RawRecord api(&description);
    // Three pointers and three 32-bit counts: 24 bytes on i386 and 36 with 8-byte pointers, where
    // natural alignment would give 48. The size check therefore also proves the packing.
    EXPECT_EQ(sizeof(HostApiDescription), 24 + 3 * kWidening);
    EXPECT_EQ(api.Word(4, 1), 2u);
    EXPECT_EQ(api.Word(12, 2), 4u);
    EXPECT_EQ(api.Word(20, 3), 2u);
    EXPECT_EQ(Walk(api.Pointer(0, 0)).size(), 2u);
    EXPECT_EQ(Walk(api.Pointer(8, 1)).size(), 4u);
    EXPECT_EQ(Walk(api.Pointer(16, 2)).size(), 2u);
}

// Checks a function with everything filled in against one with nothing set. The single byte at 48
// pushes the later fields to odd offsets: 49, 53 and 57, ending at 61.
TEST_F(HostDescriptionTest, FunctionRecordsAtTheirOffsets) {
    EXPECT_EQ(sizeof(HostFunctionDescription), 61 + 10 * kWidening);
    const RawRecord api(&description);
    auto functions = ByName(api.Pointer(0, 0), 12, 2);
    ASSERT_EQ(functions.count("GetOuter"), 1u);
    const RawRecord& function = functions.at("GetOuter");
    EXPECT_EQ(function.Word(4, 1), 0u);
    EXPECT_EQ(function.Pointer(8, 1), nullptr);
    EXPECT_EQ(function.Text(16, 3), "ns");
    EXPECT_EQ(function.Word(24, 5), 2u);
    // The return type is a code, an element code and a type name: 17 for a struct, 0 for no
    // element type, then "Outer".
    EXPECT_EQ(function.SignedWord(28, 5), 17);
    EXPECT_EQ(function.SignedWord(32, 5), 0);
    EXPECT_EQ(function.Text(36, 5), "Outer");
    EXPECT_EQ(function.Text(40, 6), "");
    EXPECT_EQ(function.Text(44, 7), "help");
    EXPECT_EQ(function.Byte(48, 8), 1);
    EXPECT_EQ(function.Text(49, 8), "Outer");  // async: the return type's name
    EXPECT_EQ(function.Texts(53, 9, 57, 10), std::vector<std::string>{"t1"});

    // Walked in chain order rather than by name, because the position in the chain is the
    // argument's index.
    const std::vector<RawRecord> arguments = Walk(function.Pointer(20, 4));
    ASSERT_EQ(arguments.size(), 2u);
    EXPECT_EQ(sizeof(HostArgumentDescription), 25 + 4 * kWidening);
    EXPECT_EQ(arguments[0].Text(4, 1), "id");
    EXPECT_EQ(arguments[0].Text(8, 2), "which one");
    EXPECT_EQ(arguments[0].SignedWord(12, 3), 12);
    EXPECT_EQ(arguments[0].SignedWord(16, 3), 0);
    EXPECT_EQ(arguments[0].Text(20, 3), "");
    EXPECT_EQ(arguments[0].Byte(24, 4), 0);
    // The exposed type replaces the declared one.
    EXPECT_EQ(arguments[1].Text(4, 1), "filter");
    EXPECT_EQ(arguments[1].SignedWord(12, 3), 13);
    EXPECT_EQ(arguments[1].Text(20, 3), "");
    // Still the flag given to SetArgument; the exposed type replaces the type alone.
    EXPECT_EQ(arguments[1].Byte(24, 4), 1);

    const RawRecord& plain = functions.at("Plain");
    // Unset codes are 0 and unset texts are empty strings rather than null, while an empty
    // argument chain is a null pointer with count 0.
    EXPECT_EQ(plain.Word(24, 5), 0u);
    EXPECT_EQ(plain.Pointer(20, 4), nullptr);
    EXPECT_EQ(plain.SignedWord(28, 5), 0);
    EXPECT_EQ(plain.Text(36, 5), "");
    EXPECT_EQ(plain.Text(49, 8), "");
    EXPECT_EQ(plain.Byte(48, 8), 0);
    EXPECT_EQ(plain.Word(57, 10), 0u);
}

// A type record has one chain for members and one for enumerators but a single count at offset 36,
// which belongs to whichever chain is in use: 4 for Outer, 2 for Letter.
TEST_F(HostDescriptionTest, TypeRecordsWithMembersOrEnumerators) {
    EXPECT_EQ(sizeof(HostTypeDescription), 40 + 7 * kWidening);
    EXPECT_EQ(sizeof(HostFieldDescription), 29 + 4 * kWidening);
    EXPECT_EQ(sizeof(HostEnumValueDescription), 16 + 3 * kWidening);
    const RawRecord api(&description);
    auto types = ByName(api.Pointer(8, 1), 4, 1);

    const RawRecord& outer = types.at("Outer");
    EXPECT_EQ(outer.Text(8, 2), "");
    EXPECT_EQ(outer.Word(12, 3), sizeof(Outer));
    EXPECT_EQ(outer.Word(24, 5), 0u);
    EXPECT_EQ(outer.Pointer(32, 6), nullptr);
    EXPECT_EQ(outer.Word(36, 7), 4u);
    const std::vector<RawRecord> fields = Walk(outer.Pointer(28, 5));
    ASSERT_EQ(fields.size(), 4u);
    struct FieldExpectation {
        std::string name;
        std::string description;
        std::uint32_t offset;
        std::int32_t code;
        std::int32_t elementCode;
        std::string typeName;
        std::uint8_t optional;
    };
    const Outer probe;
    // Rows follow registration order, which a sort by name would break by putting code first. For
    // a list the name is that of its element type: inners has code 15, element code 17 and the
    // name Inner.
    const FieldExpectation expected[] = {
        {"title", "the title", OffsetIn(probe, probe.title), 12, 0, "", 0},
        {"letter", "", OffsetIn(probe, probe.letter), 16, 0, "Letter", 1},
        {"inners", "", OffsetIn(probe, probe.inners), 15, 17, "Inner", 0},
        {"code", "", OffsetIn(probe, probe.code), 17, 0, "Inner", 0},  // exposed type
    };
    // The ASSERT on the size above keeps the index inside expected.
    for (std::size_t i = 0; i < fields.size(); ++i) {
        EXPECT_EQ(fields[i].Text(4, 1), expected[i].name);
        EXPECT_EQ(fields[i].Text(8, 2), expected[i].description);
        EXPECT_EQ(fields[i].Word(12, 3), expected[i].offset) << expected[i].name;
        EXPECT_EQ(fields[i].SignedWord(16, 3), expected[i].code) << expected[i].name;
        EXPECT_EQ(fields[i].SignedWord(20, 3), expected[i].elementCode) << expected[i].name;
        EXPECT_EQ(fields[i].Text(24, 3), expected[i].typeName) << expected[i].name;
        EXPECT_EQ(fields[i].Byte(28, 4), expected[i].optional) << expected[i].name;
    }

    const RawRecord& letter = types.at("Letter");
    EXPECT_EQ(letter.Text(16, 3), "letters");
    EXPECT_EQ(letter.Texts(20, 4, 24, 5), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(letter.Pointer(28, 5), nullptr);
    EXPECT_EQ(letter.Word(36, 7), 2u);
    const std::vector<RawRecord> enumerators = Walk(letter.Pointer(32, 6));
    ASSERT_EQ(enumerators.size(), 2u);
    // Name order: a with value 2 precedes b with value 1, although b was registered first.
    EXPECT_EQ(enumerators[0].Text(4, 1), "a");
    EXPECT_EQ(enumerators[0].SignedWord(12, 3), 2);
    EXPECT_EQ(enumerators[1].Text(4, 1), "b");
    EXPECT_EQ(enumerators[1].Text(8, 2), "bee");
    EXPECT_EQ(enumerators[1].SignedWord(12, 3), 1);

    // No members: described through the enumerator fields, with none.
    const RawRecord& empty = types.at("Empty");
    EXPECT_EQ(empty.Pointer(28, 5), nullptr);
    EXPECT_EQ(empty.Pointer(32, 6), nullptr);
    EXPECT_EQ(empty.Word(36, 7), 0u);
    EXPECT_EQ(empty.Pointer(20, 4), nullptr);
    EXPECT_EQ(empty.Word(24, 5), 0u);
}

// An event registered with a null type still gets a type name, the empty string.
TEST_F(HostDescriptionTest, EventRecords) {
    EXPECT_EQ(sizeof(HostEventDescription), 28 + 6 * kWidening);
    const RawRecord api(&description);
    auto events = ByName(api.Pointer(16, 2), 4, 1);
    const RawRecord& outer = events.at("OnOuter");
    EXPECT_EQ(outer.Text(8, 2), "");
    EXPECT_EQ(outer.Text(12, 3), "Outer");
    EXPECT_EQ(outer.Text(16, 4), "fired");
    EXPECT_EQ(outer.Texts(20, 5, 24, 6), std::vector<std::string>{"e"});
    const RawRecord& nothing = events.at("OnNothing");
    EXPECT_EQ(nothing.Text(12, 3), "");
    EXPECT_EQ(nothing.Word(24, 6), 0u);
}

TEST_F(HostDescriptionTest, CodesOutsideTheTableAreWrittenAsZero) {
    BindingFunctionBuilder odd = registry.RegisterFunction("Odd", 1);
    odd.SetArgument(0, {static_cast<BindingTypeCode>(42), static_cast<BindingTypeCode>(-3)}, false)
        .SetReturnType(
            {BindingTypeCode::Map, BindingTypeCode::Struct, registry.FindTypeByName("Inner")});
    const HostApiDescription again = registry.DescribeApi();
    auto functions = ByName(RawRecord(&again).Pointer(0, 0), 12, 2);
    const RawRecord& function = functions.at("Odd");
    EXPECT_EQ(function.SignedWord(28, 5), 19);
    EXPECT_EQ(function.SignedWord(32, 5), 17);
    EXPECT_EQ(function.Text(36, 5), "Inner");
    const RawRecord argument(function.Pointer(20, 4));
    EXPECT_EQ(argument.SignedWord(12, 3), 0);
    EXPECT_EQ(argument.SignedWord(16, 3), 0);
}

}  // namespace
}  // namespace Zarn::Runtime
