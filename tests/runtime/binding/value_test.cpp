/*
 * Exercises the tree value type through its public calls: typed setters and reads, conversion into
 * collections and structures, copying, moving, and the result wrapper that reports failures. Most
 * checks look past the visible content to the arena behind a root, whose block and reference
 * counts show whether replaced texts, blobs and children were released. Copy and move tests share
 * one sample tree and one checker, so a change to the tree must be made in both. Object identity
 * matters too: several tests compare addresses to tell a handed-over buffer, arena or shared empty
 * value from an equal copy.
 */
#include "runtime/binding/value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/value_arena.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

// Gives the running allocation count, so a caller has to take a reading before and after and
// compare the two.
std::uint64_t Allocations() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return stats.allocations;
}

// Copies the names into strings of their own, in the order Members() yields them. Comparing the
// result with a vector therefore checks the ordering as well as the set of names.
std::vector<std::string> MemberNames(const Value& value) {
    std::vector<std::string> names;
    for (auto member : value.Members()) {
        names.emplace_back(member.name);
    }
    return names;
}

// Enum values carry a pointer to their type, so the tests compare this object's address and not
// its content.
constexpr TypeId kColourType{0x1234};

TEST(Value, NewValueIsAnEmptyRootThatCostsNothing) {
    // The baseline is read before the value exists, and the inner scope ends its life before the
    // second reading, so construction, both setters and destruction are all covered.
    const std::uint64_t before = Allocations();
    {
        Value value;
        EXPECT_EQ(value.Kind(), ValueKind::Empty);
        EXPECT_TRUE(value.IsEmpty());
        EXPECT_EQ(value.Size(), 0u);
        EXPECT_TRUE(value.IsRoot());
        EXPECT_FALSE(value.HasArena());
        value.SetSigned(5);
        value.SetString("");
        EXPECT_FALSE(value.HasArena()) << "scalars and the empty text need no arena";
    }
    EXPECT_EQ(Allocations(), before);
}

TEST(Value, KindNames) {
    // Codes 10 and 255 lie past the last kind and must give an empty name. EXPECT_STREQ tells an
    // empty text from a null pointer, so returning null would fail here.
    const struct {
        int code;
        const char* name;
    } cases[] = {{0, "empty"},      {1, "bool"},      {2, "signed"}, {3, "unsigned"},
                 {4, "float"},      {5, "string"},    {6, "blob"},   {7, "enum"},
                 {8, "collection"}, {9, "structure"}, {10, ""},      {255, ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(ValueKindName(static_cast<ValueKind>(c.code)), c.name) << c.code;
    }
}

// Each typed read answers only for its own kind; every other read gives the
// caller's default, whatever the payload.
TEST(Value, TypedReadsGiveTheDefaultOnAnyOtherKind) {
    // Static storage lets the captureless lambdas below use the array. With a capture they would
    // no longer convert to the plain function pointer in the table.
    static constexpr std::uint8_t bytes[] = {1, 2, 3};
    // The expected size depends on the kind: 1 for a scalar, the text length for a string, the
    // byte count for a blob, and the child count for containers. Element(1) has to create indexes
    // 0 and 1, hence 2.
    const struct {
        const char* label;
        void (*set)(Value&);
        ValueKind kind;
        std::size_t size;
    } cases[] = {
        {"bool", [](Value& v) { v.SetBool(true); }, ValueKind::Bool, 1},
        {"signed", [](Value& v) { v.SetSigned(-7); }, ValueKind::Signed, 1},
        {"unsigned", [](Value& v) { v.SetUnsigned(7); }, ValueKind::Unsigned, 1},
        {"float", [](Value& v) { v.SetFloat(2.5); }, ValueKind::Float, 1},
        {"string", [](Value& v) { v.SetString("hello"); }, ValueKind::String, 5},
        {"blob", [](Value& v) { v.SetBlob(bytes, 3); }, ValueKind::Blob, 3},
        {"enum", [](Value& v) { v.SetEnum(-2, &kColourType); }, ValueKind::Enum, 1},
        {"collection", [](Value& v) { v.Element(1); }, ValueKind::Collection, 2},
        {"structure", [](Value& v) { v.Member("x"); }, ValueKind::Structure, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        Value value;
        c.set(value);
        EXPECT_EQ(value.Kind(), c.kind);
        EXPECT_EQ(value.Size(), c.size);
        // The stored bool is true and the default false, so the read is true exactly in the bool
        // row. The defaults below differ from the stored payloads for the same reason: 99 cannot
        // be mistaken for -7 or 7.
        EXPECT_EQ(value.GetBool(false), c.kind == ValueKind::Bool);
        EXPECT_EQ(value.GetSigned(99), c.kind == ValueKind::Signed ? -7 : 99);
        EXPECT_EQ(value.GetUnsigned(99), c.kind == ValueKind::Unsigned ? 7u : 99u);
        EXPECT_EQ(value.GetFloat(9.5), c.kind == ValueKind::Float ? 2.5 : 9.5);
        EXPECT_EQ(value.GetString("none"), c.kind == ValueKind::String ? "hello" : "none");
        EXPECT_EQ(value.GetBlob() != nullptr, c.kind == ValueKind::Blob);
        const EnumValue e = value.GetEnum(EnumValue{42, nullptr});
        EXPECT_EQ(e.value, c.kind == ValueKind::Enum ? -2 : 42);
        EXPECT_EQ(e.type, c.kind == ValueKind::Enum ? &kColourType : nullptr);
        // On any other kind the ranges are empty rather than an error, so callers can loop without
        // checking the kind first.
        EXPECT_EQ(value.Elements().size(), c.kind == ValueKind::Collection ? 2u : 0u);
        EXPECT_EQ(value.Members().size(), c.kind == ValueKind::Structure ? 1u : 0u);

        // Every setter replaces whatever was there, releasing it.
        value.SetSigned(3);
        EXPECT_EQ(value.Kind(), ValueKind::Signed);
        EXPECT_EQ(value.GetSigned(), 3);
        // A row that only held scalars may have no arena, so the counts are read only where one
        // exists. Zero blocks and zero entries mean the earlier text, blob or children were given
        // back.
        if (value.HasArena()) {
            EXPECT_EQ(value.Arena()->BlocksInUse(), 0u);
            EXPECT_EQ(value.Arena()->InternedEntries(), 0u);
        }
    }
}

TEST(Value, BlobTakesOverItsBytes) {
    ByteVector bytes{9, 8, 7};
    // The buffer address is noted before the move. Finding the same address in the node afterwards
    // shows that the bytes were taken over and not copied.
    const std::uint8_t* data = bytes.data();
    Value value;
    value.SetBlob(std::move(bytes));
    ASSERT_NE(value.GetBlob(), nullptr);
    EXPECT_EQ(value.GetBlob()->data(), data);
    EXPECT_EQ(*value.GetBlob(), (ByteVector{9, 8, 7}));
}

TEST(Value, TextsStopAtTheirFirstNul) {
    Value value;
    // The explicit length carries the NUL into the call, as a view made from the bare literal
    // would already end at "ab". Of the five bytes two are kept.
    value.SetString(std::string_view("ab\0cd", 5));
    EXPECT_EQ(value.GetString(), "ab");
    EXPECT_EQ(value.Size(), 2u);
    value.Member(std::string_view("k\0x", 3)).SetSigned(1);
    EXPECT_EQ(MemberNames(value), std::vector<std::string>{"k"});
    EXPECT_TRUE(value.HasMember("k"));
    // A null pointer gives a string node with empty text, not an empty node. That is why the read
    // returns "" and not the default "x".
    value.SetString(nullptr);
    EXPECT_EQ(value.Kind(), ValueKind::String);
    EXPECT_EQ(value.GetString("x"), "");
}

TEST(Value, SettingANodesOwnTextKeepsIt) {
    Value value;
    value.SetString("a text that only this node holds");
    // The argument is the text the node itself holds, so the setter must secure it before
    // releasing the old one. A count of 1 shows that no extra reference is left behind.
    value.SetString(value.GetString());
    EXPECT_EQ(value.GetString(), "a text that only this node holds");
    EXPECT_EQ(value.Arena()->ReferenceCount("a text that only this node holds"), 1u);

    // The same for a member name taken from the string being replaced.
    value.Member(value.GetString()).SetBool(true);
    EXPECT_EQ(MemberNames(value), std::vector<std::string>{"a text that only this node holds"});
}

TEST(Value, MemberConvertsTheNode) {
    Value value;
    value.SetSigned(4);
    // Asking a scalar for a member discards the number and turns the node into a structure. The
    // new member starts empty and, being inside a tree, is not a root.
    Value& a = value.Member("a");
    EXPECT_EQ(value.Kind(), ValueKind::Structure);
    EXPECT_EQ(value.Size(), 1u);
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_FALSE(a.IsRoot());
    EXPECT_EQ(&value.Member("a"), &a) << "an existing member is returned, not duplicated";
    EXPECT_EQ(&value.FindMember("a"), &a);
}

TEST(Value, ElementConvertsTheNodeAndFillsWithEmpties) {
    Value value;
    value.SetString("old");
    // Writing index 3 of what was a string drops the text and creates four elements: 0 to 2 empty,
    // and 3 for the caller to set. The next Append() then lands at index 4.
    value.Element(3).SetSigned(3);
    EXPECT_EQ(value.Kind(), ValueKind::Collection);
    ASSERT_EQ(value.Size(), 4u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(value.GetElement(i).IsEmpty());
        EXPECT_FALSE(value.GetElement(i).IsRoot());
    }
    EXPECT_EQ(value.GetElement(3).GetSigned(), 3);
    value.Append().SetBool(true);
    EXPECT_EQ(value.Size(), 5u);
    EXPECT_TRUE(value.GetElement(4).GetBool());
    EXPECT_EQ(value.Arena()->InternedEntries(), 0u) << "the old text was released";

    value.Reserve(1000);
    EXPECT_EQ(value.Size(), 5u) << "reserving adds no elements";
    EXPECT_EQ(value.GetElement(3).GetSigned(), 3);
}

TEST(Value, MakeContainersKeepExistingContent) {
    Value value;
    value.Element(1);
    // Asking for the kind a node already has keeps its children, while switching between the two
    // container kinds starts from nothing.
    value.MakeCollection();
    EXPECT_EQ(value.Size(), 2u);
    value.MakeStructure();
    EXPECT_EQ(value.Size(), 0u);
    value.Member("x");
    value.MakeStructure();
    EXPECT_EQ(value.Size(), 1u);
    value.MakeCollection();
    EXPECT_EQ(value.Size(), 0u);

    Value scalar;
    scalar.SetSigned(1);
    scalar.Reserve(10);
    EXPECT_EQ(scalar.Kind(), ValueKind::Signed) << "reserve only acts on a collection";
}

TEST(Value, MissesGiveTheSharedEmptyValue) {
    Value value;
    value.SetSigned(1);
    // Misses are compared by address, since a fresh empty value would pass a content check. The
    // three kinds of miss are a node of the wrong kind, an unknown name and an index past the end.
    EXPECT_EQ(&value.FindMember("a"), &Value::Empty());
    EXPECT_FALSE(value.HasMember("a"));
    EXPECT_EQ(&value.GetElement(0), &Value::Empty());
    value.Member("a");
    EXPECT_EQ(&value.FindMember("b"), &Value::Empty());
    EXPECT_FALSE(value.HasMember("A"));
    value.Element(0);
    EXPECT_EQ(&value.GetElement(1), &Value::Empty());
    EXPECT_EQ(&value.FindMember("a"), &Value::Empty()) << "no longer a structure";
    EXPECT_TRUE(Value::Empty().IsEmpty());
}

TEST(Value, MembersAreOrderedByUnsignedBytes) {
    Value value;
    // Bytes from 0x80 up are negative where char is signed, and would then sort first. The
    // expected order puts "\xC3\xA9" last, the empty name first, and "ab" right after its prefix
    // "a".
    for (const char* name : {"b", "a", "B", "\xC3\xA9", "z", "ab", ""}) {
        value.Member(name);
    }
    EXPECT_EQ(MemberNames(value),
              (std::vector<std::string>{"", "B", "a", "ab", "b", "z", "\xC3\xA9"}));
}

TEST(Value, ManyMembersStayOrderedAndFindable) {
    std::vector<std::string> names;
    for (int i = 0; i < 3000; ++i) {
        // 3001 is prime and does not divide 7919, so the 3000 remainders are all different: i = 1
        // gives 1917, for example. The size check below relies on there being no duplicate names.
        names.push_back("member" + std::to_string(i * 7919 % 3001));
    }
    // The fixed seed keeps the insertion order the same from run to run, so a failure can be
    // repeated.
    std::shuffle(names.begin(), names.end(), std::mt19937(7));
    Value value;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Each member stores its insertion index, which ties a name to its own payload. The
        // default 99999 used in the lookup is above every index, so a miss cannot pass as a hit.
        value.Member(names[i]).SetUnsigned(i);
    }
    ASSERT_EQ(value.Size(), names.size());
    std::vector<std::string> sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(MemberNames(value), sorted);
    for (std::size_t i = 0; i < names.size(); ++i) {
        ASSERT_EQ(value.FindMember(names[i]).GetUnsigned(99999), i) << names[i];
    }
}

// Builds the tree that ExpectSampleTree() checks. The text "sample" is stored twice, under "name"
// and as the first list element, and the reference count checks depend on that.
Value SampleTree() {
    Value tree;
    tree.Member("name").SetString("sample");
    tree.Member("count").SetUnsigned(3);
    tree.Member("ratio").SetFloat(0.5);
    tree.Member("colour").SetEnum(2, &kColourType);
    const std::uint8_t bytes[] = {0, 255};
    tree.Member("raw").SetBlob(bytes, 2);
    Value& list = tree.Member("list");
    list.Append().SetString("sample");
    list.Append().Member("inner").SetBool(true);
    list.Append();
    return tree;
}

// Expects the names in sorted order, not in the order SampleTree() adds them. A failing ASSERT
// here leaves only this helper, so the calling test carries on.
void ExpectSampleTree(const Value& tree) {
    EXPECT_EQ(MemberNames(tree),
              (std::vector<std::string>{"colour", "count", "list", "name", "ratio", "raw"}));
    EXPECT_EQ(tree.FindMember("name").GetString(), "sample");
    EXPECT_EQ(tree.FindMember("count").GetUnsigned(), 3u);
    EXPECT_EQ(tree.FindMember("ratio").GetFloat(), 0.5);
    EXPECT_EQ(tree.FindMember("colour").GetEnum().value, 2);
    EXPECT_EQ(tree.FindMember("colour").GetEnum().type, &kColourType);
    ASSERT_NE(tree.FindMember("raw").GetBlob(), nullptr);
    EXPECT_EQ(*tree.FindMember("raw").GetBlob(), (ByteVector{0, 255}));
    const Value& list = tree.FindMember("list");
    ASSERT_EQ(list.Size(), 3u);
    EXPECT_EQ(list.GetElement(0).GetString(), "sample");
    EXPECT_TRUE(list.GetElement(1).FindMember("inner").GetBool());
    EXPECT_TRUE(list.GetElement(2).IsEmpty());
}

TEST(Value, CopyIsDeepAndLivesInItsOwnArena) {
    const Value source = SampleTree();
    Value copy(source);
    ExpectSampleTree(copy);
    ExpectSampleTree(source);
    EXPECT_TRUE(copy.IsRoot());
    EXPECT_NE(copy.Arena(), source.Arena());
    // Both uses of "sample" share one interned text in the copy's own arena, hence 2. References
    // held by the source are counted in its arena and do not show up here.
    EXPECT_EQ(copy.Arena()->ReferenceCount("sample"), 2u);
    EXPECT_NE(copy.FindMember("raw").GetBlob()->data(), source.FindMember("raw").GetBlob()->data());

    Value assigned;
    assigned.SetString("replaced");
    assigned = source;
    ExpectSampleTree(assigned);
    EXPECT_EQ(assigned.Arena()->ReferenceCount("replaced"), 0u);

    assigned = assigned;  // NOLINT: self-assignment is the point
    ExpectSampleTree(assigned);

    // A copy of a child is a root of its own.
    Value fromChild(source.FindMember("list"));
    EXPECT_TRUE(fromChild.IsRoot());
    EXPECT_EQ(fromChild.Size(), 3u);
}

TEST(Value, MoveBetweenRootsHandsTheArenaOver) {
    Value source = SampleTree();
    // Noted before the move so that the target can be shown to hold the very same arena, which
    // means the tree was not rebuilt. The target's old text has to give way to it.
    const ValueArena* arena = source.Arena();
    Value target;
    target.SetString("old content");
    target = std::move(source);
    EXPECT_EQ(target.Arena(), arena);
    ExpectSampleTree(target);
    EXPECT_TRUE(source.IsEmpty());  // NOLINT: the moved-from state is defined
    EXPECT_TRUE(source.IsRoot());
    EXPECT_EQ(source.Arena()->InternedEntries(), 0u);

    // Move construction leaves its source without an arena, whereas after the assignment above the
    // source could still be asked for one with nothing interned in it.
    Value constructed(std::move(target));
    EXPECT_EQ(constructed.Arena(), arena);
    EXPECT_TRUE(target.IsEmpty());  // NOLINT
    EXPECT_FALSE(target.HasArena());
}

TEST(Value, MovingAChildCopiesAndEmptiesIt) {
    Value tree = SampleTree();
    Value& list = tree.Member("list");
    // A child lives in its tree's arena, which cannot be handed over for one node. The content is
    // copied into the target's arena and the child is left as an empty member, still present under
    // its name.
    Value target(std::move(list));
    EXPECT_NE(target.Arena(), tree.Arena());
    EXPECT_EQ(target.Size(), 3u);
    EXPECT_EQ(target.GetElement(0).GetString(), "sample");
    EXPECT_TRUE(list.IsEmpty());
    EXPECT_TRUE(tree.HasMember("list"));

    Value other;
    other = std::move(tree.Member("name"));
    EXPECT_EQ(other.GetString(), "sample");
    EXPECT_TRUE(tree.FindMember("name").IsEmpty());
    // The tree began with two references to "sample". Moving the list away released one and moving
    // "name" released the other.
    EXPECT_EQ(tree.Arena()->ReferenceCount("sample"), 0u);
}

// Copies and moves between nodes of one tree, where clearing the target
// would free the source.
TEST(Value, CopiesAndMovesWithinOneTree) {
    Value tree = SampleTree();
    tree = tree.FindMember("list");
    ASSERT_EQ(tree.Kind(), ValueKind::Collection);
    EXPECT_EQ(tree.GetElement(0).GetString(), "sample");

    Value nested = SampleTree();
    // Member("self") adds the empty member before the assignment reads the tree, so the copy sees
    // the six sample members plus "self", seven in all. It must not descend into the copy being
    // written.
    nested.Member("self") = nested;
    const Value& self = nested.FindMember("self");
    EXPECT_EQ(self.Size(), 7u) << "the copy includes the (then empty) member it was copied into";
    EXPECT_TRUE(self.FindMember("self").IsEmpty());
    EXPECT_EQ(self.FindMember("list").GetElement(0).GetString(), "sample");

    Value unwrapped = SampleTree();
    // The source sits two levels below the target, so its content has to be brought out before the
    // target's old tree is released.
    unwrapped = std::move(unwrapped.Member("list").Element(1));
    EXPECT_EQ(MemberNames(unwrapped), std::vector<std::string>{"inner"});
    EXPECT_TRUE(unwrapped.FindMember("inner").GetBool());

    Value child = SampleTree();
    // Source and target are siblings that both exist already, so neither call adds a member while
    // the other's reference is in use.
    child.Member("count") = std::move(child.Member("name"));
    EXPECT_EQ(child.FindMember("count").GetString(), "sample");
    EXPECT_TRUE(child.FindMember("name").IsEmpty());
}

TEST(ValueResult, FailureIsAStructureWithTheMessage) {
    ValueResult result;
    EXPECT_TRUE(result.Ok());
    EXPECT_TRUE(static_cast<bool>(result));
    EXPECT_EQ(result.ErrorText(), "");
    EXPECT_TRUE(result.GetValue().IsEmpty());

    // Gives the result three elements first, so that Fail() has content to discard. Afterwards
    // only the "error" member may remain.
    result.GetValue().Element(2);
    result.Fail("went wrong");
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText(), "went wrong");
    EXPECT_EQ(result.GetValue().Kind(), ValueKind::Structure);
    EXPECT_EQ(MemberNames(result.GetValue()), std::vector<std::string>{"error"});

    // The message is read back from the "error" member on request, so overwriting that member
    // changes what ErrorText() gives.
    result.GetValue().Member("error").SetSigned(5);
    EXPECT_EQ(result.ErrorText(), "") << "an error member that is not a string reads as empty";
}

}  // namespace
}  // namespace Zarn::Runtime
