#include "runtime/binding/host_value_conversion.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocator.h"
#include "tests/support/same_tree.h"

namespace Zarn::Runtime {
namespace {

constexpr TypeId kColour{0xC0102};
// A type that ColourNames does not know, used for the case of an unregistered enum.
constexpr TypeId kShape{0x5A9E};

// Stands in for the registry's name lookup. A null answer, for an unknown type or an unnamed
// value, makes the conversion send the number instead.
class ColourNames : public EnumNameLookup {
public:
    const char* EnumeratorName(const TypeId& type, std::int32_t value) const noexcept override {
        if (type.id != kColour.id) {
            return nullptr;
        }
        // One positive and one negative value have names, so a lookup that lost the sign would
        // fail.
        return value == 1 ? "Red" : value == -3 ? "Infrared" : nullptr;
    }
};

// Host records are packed: their fields are read by value, never bound to
// the references the assertion macros take.
template <typename T>
T V(T field) {
    return field;
}

bool AllZero(const HostValue& value) {
    static const HostValue zero{};
    // Compares the whole record, so a pointer left behind in the payload after a release counts as
    // a failure.
    return std::memcmp(&value, &zero, sizeof(HostValue)) == 0;
}

std::uint64_t BytesInUse() {
    PluginMemoryStats stats{};
    // The counters are running totals, so their difference is what is held now. Blocks allocated
    // and freed between two readings cancel out.
    ReadMemoryStats(&stats);
    return stats.bytesAllocated - stats.bytesFreed;
}

TEST(HostValueConversion, EveryKindRoundTrips) {
    const struct {
        const char* label;
        void (*build)(Value&);
        HostValueKind hostKind;
    } cases[] = {
        {"empty", [](Value&) {}, HostValueKind::Empty},
        {"false", [](Value& v) { v.SetBool(false); }, HostValueKind::Bool},
        {"true", [](Value& v) { v.SetBool(true); }, HostValueKind::Bool},
        {"signed", [](Value& v) { v.SetSigned(INT64_MIN); }, HostValueKind::Signed},
        {"unsigned", [](Value& v) { v.SetUnsigned(UINT64_MAX); }, HostValueKind::Unsigned},
        {"float", [](Value& v) { v.SetFloat(-1.25e300); }, HostValueKind::Float},
        {"string", [](Value& v) { v.SetString("h\xC3\xA9llo"); }, HostValueKind::StringOwned},
        {"empty string", [](Value& v) { v.SetString(""); }, HostValueKind::StringOwned},
        {"blob",
         [](Value& v) {
             const std::uint8_t bytes[] = {0, 1, 0, 255};
             v.SetBlob(bytes, 4);
         },
         HostValueKind::BlobOwned},
        {"empty blob", [](Value& v) { v.SetBlob(nullptr, 0); }, HostValueKind::BlobOwned},
        {"empty collection", [](Value& v) { v.MakeCollection(); }, HostValueKind::Collection},
        {"collection",
         [](Value& v) {
             v.Append().SetSigned(1);
             v.Append().SetString("two");
             v.Append().Element(0).SetBool(true);
             v.Append();
         },
         HostValueKind::Collection},
        {"empty structure", [](Value& v) { v.MakeStructure(); }, HostValueKind::Structure},
        {"structure",
         [](Value& v) {
             v.Member("b").SetFloat(2);
             v.Member("a").Member("inner").SetString("x");
             v.Member("c").Append().SetUnsigned(3);
         },
         HostValueKind::Structure},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const std::uint64_t before = BytesInUse();
        {
            Value original;
            c.build(original);
            HostValue host;
            std::memset(&host, 0xAB, sizeof(host));
            ToHostValue(original, host);
            EXPECT_EQ(V(host.kind), c.hostKind);

            Value back;
            back.SetString("stale content");
            ASSERT_TRUE(FromHostValue(host, back, "arg"));
            EXPECT_TRUE(SameTree(original, back));

            ReleaseHostValue(host);
            EXPECT_TRUE(AllZero(host));
        }
        EXPECT_EQ(BytesInUse(), before) << "everything allocated was given back";
    }
}

// Members are added as b, a, B and must arrive as B, a, b. That is byte order, with 'B' at 0x42
// before 'a' at 0x61, and neither insertion order nor a case-blind sort.
TEST(HostValueConversion, ToHostLayout) {
    Value value;
    value.Member("b").SetString("text");
    value.Member("a").SetUnsigned(7);
    value.Member("B").Append().SetBool(true);
    HostValue host{};
    ToHostValue(value, host);

    ASSERT_EQ(V(host.kind), HostValueKind::Structure);
    ASSERT_EQ(V(host.payload.structure.count), 3u);
    const HostStructEntry* entries = host.payload.structure.entries;
    EXPECT_STREQ(entries[0].name, "B");
    EXPECT_STREQ(entries[1].name, "a");
    EXPECT_STREQ(entries[2].name, "b");
    for (int i = 0; i < 3; ++i) {
        // The names are copies owned by the record, and this flag is what tells the release to
        // free them.
        EXPECT_EQ(V(entries[i].ownsName), 1);
    }
    // The kind is asserted before the payload is read, since it decides which payload field has
    // meaning. A wrong kind ends the test before a bad pointer is followed.
    ASSERT_EQ(V(entries[0].value.kind), HostValueKind::Collection);
    ASSERT_EQ(V(entries[0].value.payload.collection.count), 1u);
    EXPECT_EQ(V(entries[0].value.payload.collection.elements[0].kind), HostValueKind::Bool);
    EXPECT_EQ(V(entries[0].value.payload.collection.elements[0].payload.boolean), 1);
    EXPECT_EQ(V(entries[1].value.payload.unsignedValue), 7u);
    ASSERT_EQ(V(entries[2].value.kind), HostValueKind::StringOwned);
    EXPECT_STREQ(V(entries[2].value.payload.string.text), "text");
    // The length leaves out the terminator, which the text comparison above relies on being there.
    EXPECT_EQ(V(entries[2].value.payload.string.length), 4u);
    EXPECT_NE(V(entries[2].value.payload.string.text), value.FindMember("b").GetString().data())
        << "the host gets its own copy";
    ReleaseHostValue(host);
}

// A name is sent when there is a lookup, a type and an enumerator with that value. If one of the
// three is missing the enum travels as a signed number, so -5 without a lookup arrives as -5.
TEST(HostValueConversion, EnumsBecomeNamesOnlyWhenRegistered) {
    const ColourNames names;
    const struct {
        const char* label;
        std::int32_t value;
        const TypeId* type;
        const EnumNameLookup* lookup;
        const char* expectedName;  // null: sent as its number
    } cases[] = {
        {"registered", 1, &kColour, &names, "Red"},
        {"registered negative", -3, &kColour, &names, "Infrared"},
        {"no enumerator with that value", 2, &kColour, &names, nullptr},
        {"type not registered", 1, &kShape, &names, nullptr},
        {"no registry", 1, &kColour, nullptr, nullptr},
        {"negative without registry", -5, &kColour, nullptr, nullptr},
        {"no type", 1, nullptr, &names, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Value value;
        // The type pointer may be null, which is the "no type" case.
        value.SetEnum(c.value, c.type);
        HostValue host{};
        ToHostValue(value, host, c.lookup);
        if (c.expectedName != nullptr) {
            ASSERT_EQ(V(host.kind), HostValueKind::StringOwned);
            EXPECT_STREQ(V(host.payload.string.text), c.expectedName);
        } else {
            ASSERT_EQ(V(host.kind), HostValueKind::Signed);
            EXPECT_EQ(V(host.payload.signedValue), c.value);
        }
        ReleaseHostValue(host);
    }
}

// The record and its elements live on the stack and use the borrowed kinds, so nothing is released
// at the end.
TEST(HostValueConversion, FromHostReadsBorrowedRecords) {
    const char text[] = "borrowed";
    const std::uint8_t bytes[] = {5, 6, 7};
    HostValue elements[2]{};
    elements[0].kind = HostValueKind::StringBorrowed;
    elements[0].payload.string = {text, 999};  // the length is not used
    elements[1].kind = HostValueKind::BlobBorrowed;
    // Unlike the string, which ends at its terminator after 8 characters despite the 999, a blob
    // has no terminator and its length of 3 is what counts.
    elements[1].payload.blob = {bytes, 3};
    HostValue list{};
    list.kind = HostValueKind::Collection;
    list.payload.collection = {elements, 2};

    Value value;
    ASSERT_TRUE(FromHostValue(list, value, "arg"));
    ASSERT_EQ(value.Size(), 2u);
    EXPECT_EQ(value.GetElement(0).GetString(), "borrowed");
    EXPECT_EQ(*value.GetElement(1).GetBlob(), (ByteVector{5, 6, 7}));
}

// Two entries named "k" must give one member that holds the second value whole, whichever mix of
// number and list the two are.
TEST(HostValueConversion, RepeatedNamesAddressOneMemberAndTheLaterWins) {
    HostValue inner[2]{};
    inner[0].kind = HostValueKind::Signed;
    inner[0].payload.signedValue = 8;
    inner[1].kind = HostValueKind::Signed;
    inner[1].payload.signedValue = 9;
    HostValue list{};
    list.kind = HostValueKind::Collection;
    list.payload.collection = {inner, 2};
    HostValue one{};
    one.kind = HostValueKind::Signed;
    one.payload.signedValue = 1;

    // The records are copied shallowly, so the rows that use list all point to the same inner
    // array. This works because conversion only reads it and nothing here releases it.
    const struct {
        const char* label;
        HostValue first;
        HostValue second;
        std::size_t size;
    } cases[] = {
        {"scalars", one, list.payload.collection.elements[1], 1},
        {"container then scalar", list, one, 1},
        {"scalar then container", one, list, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        HostStructEntry entries[2]{};
        entries[0].name = "k";
        entries[0].value = c.first;
        entries[1].name = "k";
        entries[1].value = c.second;
        HostValue record{};
        record.kind = HostValueKind::Structure;
        record.payload.structure = {entries, 2};

        Value value;
        ASSERT_TRUE(FromHostValue(record, value, "arg"));
        ASSERT_EQ(value.Size(), 1u);
        const Value& k = value.FindMember("k");
        EXPECT_EQ(k.Kind(), c.second.kind == HostValueKind::Signed ? ValueKind::Signed
                                                                   : ValueKind::Collection);
        // A scalar has size 1 and the list has size 2, so a leftover from the first entry would
        // show in the count.
        EXPECT_EQ(k.Size(), c.size);
    }

    // Two containers: the later one replaces the earlier, it is not merged in.
    HostValue shortList{};
    shortList.kind = HostValueKind::Collection;
    shortList.payload.collection = {inner, 1};
    HostStructEntry entries[2]{};
    entries[0].name = "k";
    entries[0].value = list;
    entries[1].name = "k";
    entries[1].value = shortList;
    HostValue record{};
    record.kind = HostValueKind::Structure;
    record.payload.structure = {entries, 2};
    Value value;
    ASSERT_TRUE(FromHostValue(record, value, "arg"));
    // The first list has 2 elements and the second has 1. Merging by index would leave 2 and
    // appending would give 3.
    EXPECT_EQ(value.FindMember("k").Size(), 1u);
}

TEST(HostValueConversion, UnknownKindFailsWithTheMessageAndFillsTheRecord) {
    HostValue bad{};
    bad.kind = static_cast<HostValueKind>(11);

    HostValueErrorRecord record{};
    ToHostValue(
        [] {
            Value v;
            v.SetString("previous result");
            return v;
        }(),
        record.value);
    std::string message;
    Value value;
    EXPECT_FALSE(FromHostValue(bad, value, "body", &record, &message));
    const char* expected =
        "Couldn't assign value to 'body' of type object because the input is of an "
        "incompatible type ''.";
    EXPECT_EQ(message, expected);
    EXPECT_TRUE(AllZero(record.value)) << "the record's value is released and reset";
    ASSERT_NE(record.errorText, nullptr);
    EXPECT_STREQ(record.errorText, expected);
    EXPECT_EQ(V(record.failed), 1);
    PluginFree(record.errorText);

    // Without a record or message the answer is just false.
    EXPECT_FALSE(FromHostValue(bad, value, "body"));
}

// The usual case for an answer from the host: the value converted is the
// one inside the record that receives the failure.
TEST(HostValueConversion, FailureMayReleaseTheValueBeingConverted) {
    HostValueErrorRecord record{};
    // Must come from the plugin allocator, because the failure path releases record.value and with
    // it this array and the string inside.
    HostValue* elements = static_cast<HostValue*>(PluginAllocate(2 * sizeof(HostValue)));
    std::memset(elements, 0, 2 * sizeof(HostValue));
    elements[0].kind = HostValueKind::StringOwned;
    elements[0].payload.string = {PluginDuplicateText("first"), 5};
    // The bad element comes second, so the first has already been converted when the failure is
    // found.
    elements[1].kind = static_cast<HostValueKind>(12);
    record.value.kind = HostValueKind::Collection;
    record.value.payload.collection = {elements, 2};

    Value value;
    // The source is also the value that the failure releases, so the conversion must not touch the
    // source again after that release.
    EXPECT_FALSE(FromHostValue(record.value, value, "answer", &record));
    EXPECT_TRUE(AllZero(record.value));
    EXPECT_EQ(V(record.failed), 1);
    EXPECT_STREQ(V(record.errorText),
                 "Couldn't assign value to 'answer' of type object because the input is of an "
                 "incompatible type ''.");
    // Still readable although the host's string has been freed, which shows that the conversion
    // made its own copy.
    EXPECT_EQ(value.GetElement(0).GetString(), "first");
    PluginFree(record.errorText);
}

// Puts an unknown kind in the middle of a list inside a structure. The failure has to stop the
// list before its third element and the structure before its second entry.
TEST(HostValueConversion, TheFirstFailingChildEndsTheConversion) {
    HostValue elements[3]{};
    elements[0].kind = HostValueKind::Signed;
    elements[0].payload.signedValue = 1;
    elements[1].kind = static_cast<HostValueKind>(-1);
    elements[2].kind = HostValueKind::Signed;
    HostValue list{};
    list.kind = HostValueKind::Collection;
    list.payload.collection = {elements, 3};
    HostStructEntry entries[2]{};
    entries[0].name = "list";
    entries[0].value = list;
    entries[1].name = "z";
    // A copy of a valid number, so z can be missing from the result only because the conversion
    // stopped earlier.
    entries[1].value = elements[0];
    HostValue record{};
    record.kind = HostValueKind::Structure;
    record.payload.structure = {entries, 2};

    Value value;
    std::string message;
    EXPECT_FALSE(FromHostValue(record, value, "payload", nullptr, &message));
    // The message carries the name given to the outer call, not that of the nested member where
    // the failure happened.
    EXPECT_NE(message.find("'payload'"), std::string::npos);
    const Value& converted = value.FindMember("list");
    ASSERT_EQ(converted.Kind(), ValueKind::Collection);
    EXPECT_EQ(converted.GetElement(0).GetSigned(), 1) << "converted before the failure: kept";
    // Allows 1 or 2 elements, so it is left open whether the failing element leaves a slot behind.
    EXPECT_LT(converted.Size(), 3u) << "nothing after the failure";
    EXPECT_FALSE(value.HasMember("z"));
}

// A null pointer gives an empty value of the record's kind and still counts as success, whatever
// length goes with it.
TEST(HostValueConversion, NullPointersFromTheHostReadAsEmpty) {
    const struct {
        HostValueKind kind;
        ValueKind expected;
    } cases[] = {
        {HostValueKind::StringBorrowed, ValueKind::String},
        {HostValueKind::BlobOwned, ValueKind::Blob},
        {HostValueKind::Collection, ValueKind::Collection},
        {HostValueKind::Structure, ValueKind::Structure},
    };
    for (const auto& c : cases) {
        HostValue host{};
        host.kind = c.kind;
        // Claims 5 entries behind a null pointer; a loop that went by the count alone would read
        // through null.
        host.payload.collection.count = 5;  // with a null pointer
        Value value;
        ASSERT_TRUE(FromHostValue(host, value, "arg"));
        EXPECT_EQ(value.Kind(), c.expected);
        EXPECT_EQ(value.Size(), 0u);
    }
    // Zero initialisation leaves the name null, so the entry must turn up under "".
    HostStructEntry entry{};
    entry.value.kind = HostValueKind::Bool;
    entry.value.payload.boolean = 1;
    HostValue host{};
    host.kind = HostValueKind::Structure;
    host.payload.structure = {&entry, 1};
    Value value;
    ASSERT_TRUE(FromHostValue(host, value, "arg"));
    EXPECT_TRUE(value.FindMember("").GetBool()) << "a null name reads as the empty name";
}

TEST(HostValueConversion, ReleaseFreesOnlyWhatIsOwned) {
    char borrowedName[] = "borrowed";
    char borrowedText[] = "kept";
    HostStructEntry* entries =
        static_cast<HostStructEntry*>(PluginAllocate(2 * sizeof(HostStructEntry)));
    std::memset(entries, 0, 2 * sizeof(HostStructEntry));
    entries[0].name = borrowedName;
    entries[0].ownsName = 0;
    entries[0].value.kind = HostValueKind::StringBorrowed;
    entries[0].value.payload.string = {borrowedText, 4};
    entries[1].name = PluginDuplicateText("owned");
    entries[1].ownsName = 1;
    entries[1].value.kind = HostValueKind::StringOwned;
    entries[1].value.payload.string = {PluginDuplicateText("mine"), 4};
    HostValue host{};
    host.kind = HostValueKind::Structure;
    host.payload.structure = {entries, 2};

    const std::uint64_t before = BytesInUse();
    const std::size_t owned = PluginBlockSize(entries) + PluginBlockSize(entries[1].name) +
                              PluginBlockSize(entries[1].value.payload.string.text);
    ReleaseHostValue(host);
    EXPECT_TRUE(AllZero(host));
    EXPECT_EQ(before - BytesInUse(), owned);
    EXPECT_STREQ(borrowedName, "borrowed");
}

}  // namespace
}  // namespace Zarn::Runtime
