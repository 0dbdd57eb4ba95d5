#include "runtime/binding/registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/native_conversion.h"

namespace Zarn::Runtime {
namespace {

// SetEnum is given the address of kFirstId further down, so these are namespace constants that
// outlive any value pointing at them.
const TypeId kFirstId{0x11111111};
const TypeId kSecondId{0x22222222};

// Copies the names in the order the container yields them. Nothing is sorted here, because the
// callers check the order that the registry itself keeps.
std::vector<std::string> EnumeratorNames(const BindingTypeInfo& type) {
    std::vector<std::string> names;
    for (const auto& [name, enumerator] : type.enumerators) {
        names.push_back(name);
    }
    return names;
}

TEST(BindingRegistryTest, FirstRegistrationOfANameWins) {
    BindingRegistry registry;
    BindingTypeBuilder first = registry.RegisterType(4, "T", kFirstId, false);
    ASSERT_TRUE(first.Created());
    first
        .AddMember("a", "", 0, {BindingTypeCode::Int32}, {}, 0,
                   MakeNativeConverter<std::int32_t>(nullptr), false)
        .SetDescription("first")
        .AddTag("one");

    BindingTypeBuilder second = registry.RegisterType(8, "T", kSecondId, true);
    EXPECT_FALSE(second.Created());
    EXPECT_EQ(&second.Type(), &first.Type());
    second.AddMember("b", "", 4, {BindingTypeCode::Bool}, {}, 0, nullptr, false)
        .AddEnumerator("e", 1)
        .SetDescription("second")
        .AddTag("two");

    const BindingTypeInfo* type = registry.FindTypeByName("T");
    ASSERT_NE(type, nullptr);
    EXPECT_EQ(type->size, 4u);
    EXPECT_FALSE(type->isEnum);
    ASSERT_EQ(type->members.size(), 1u);
    EXPECT_EQ(type->members[0].name, "a");
    EXPECT_EQ(type->members[0].owner, type);
    EXPECT_TRUE(type->enumerators.empty());
    EXPECT_EQ(type->description, "first");
    EXPECT_EQ(type->tags, std::vector<std::string>{"one"});
    EXPECT_EQ(registry.FindType(kFirstId), type);
    EXPECT_EQ(registry.FindType(kSecondId), nullptr);
}

TEST(BindingRegistryTest, EnumeratorsAreKeptInNameOrder) {
    BindingRegistry registry;
    BindingTypeBuilder builder = registry.RegisterType(4, "E", kFirstId, true);
    builder.AddEnumerator("b", 1, "bee")
        .AddEnumerator("a", 2)
        .AddEnumerator("B", 3)
        .AddEnumerator("ab", 4)
        .AddEnumerator("\xC3\xA9", 5)  // above ASCII: compared as unsigned bytes
        .AddEnumerator("a", 6, "again");
    const BindingTypeInfo& type = builder.Type();
    EXPECT_EQ(EnumeratorNames(type), (std::vector<std::string>{"B", "a", "ab", "b", "\xC3\xA9"}));
    // A name added twice keeps its place and takes the new value.
    EXPECT_EQ(type.FindEnumerator("a")->value, 6);
    EXPECT_EQ(type.FindEnumerator("a")->description, "again");
    EXPECT_EQ(type.FindEnumerator("b")->owner, &type);
    EXPECT_TRUE(type.tags.empty());
    builder.AddTag("");
    EXPECT_TRUE(type.tags.empty());
}

TEST(BindingRegistryTest, EnumeratorNameIsTheFirstInNameOrder) {
    BindingRegistry registry;
    registry.RegisterType(4, "E", kFirstId, true)
        .AddEnumerator("zeta", 1)
        .AddEnumerator("mu", 1)
        .AddEnumerator("alpha", 2);
    // "zeta" and "mu" both hold 1. "mu" is returned although it was added second, since name order
    // decides and not the order of the calls.
    EXPECT_STREQ(registry.EnumeratorName(kFirstId, 1), "mu");
    EXPECT_STREQ(registry.EnumeratorName(kFirstId, 2), "alpha");
    // An unknown value and an unknown type both give a null pointer, so callers must test the
    // result before using it as text.
    EXPECT_EQ(registry.EnumeratorName(kFirstId, 3), nullptr);
    EXPECT_EQ(registry.EnumeratorName(kSecondId, 1), nullptr);
}

TEST(BindingRegistryTest, VoidIdIsNotIndexed) {
    BindingRegistry registry;
    registry.RegisterType(0, "Nothing", VoidTypeId(), false);
    // A type under the void id can be reached by name alone. Both forms of the id lookup, by
    // TypeId and by raw number, must miss it.
    EXPECT_NE(registry.FindTypeByName("Nothing"), nullptr);
    EXPECT_EQ(registry.FindType(VoidTypeId()), nullptr);
    EXPECT_EQ(registry.FindType(kVoidTypeIdValue), nullptr);
}

TEST(BindingRegistryTest, TwoNamesUnderOneIdBothExistAndTheLastIsIndexed) {
    BindingRegistry registry;
    // The builder is a temporary that ends with the statement, but the record it refers to stays
    // in the registry, so the address can be kept.
    const BindingTypeInfo* a = &registry.RegisterType(4, "A", kFirstId, false).Type();
    const BindingTypeInfo* b = &registry.RegisterType(4, "B", kFirstId, false).Type();
    EXPECT_EQ(registry.FindTypeByName("A"), a);
    EXPECT_EQ(registry.FindTypeByName("B"), b);
    // The id index has room for one type per id: registering "B" replaces "A" there, while the
    // lookup by name still finds both.
    EXPECT_EQ(registry.FindType(kFirstId), b);
    EXPECT_EQ(registry.SnapshotTypes().size(), 2u);
}

TEST(BindingRegistryTest, FunctionsAreBuiltOnceAndCanBeRemoved) {
    BindingRegistry registry;
    // The 1 reserves one argument slot. DescribeArgument fills slots in call order, so "id" goes
    // to slot 0 and "extra", finding no slot left, is appended as slot 1.
    BindingFunctionBuilder builder = registry.RegisterFunction("F", 1);
    ASSERT_TRUE(builder.Created());
    builder.SetArgument(0, {BindingTypeCode::String}, false)
        .SetReturnType({BindingTypeCode::Bool})
        .DescribeArgument("id", "the id")
        .DescribeArgument("extra", "grows the list", {BindingTypeCode::Object});
    const BindingFunctionInfo& function = builder.Function();
    ASSERT_EQ(function.arguments.size(), 2u);
    EXPECT_EQ(function.arguments[0].name, "id");
    EXPECT_EQ(function.arguments[0].type.code, BindingTypeCode::String);
    // The description of "id" gave no type, so the exposed type stays None while the String set by
    // SetArgument is kept.
    EXPECT_EQ(function.arguments[0].exposedType.code, BindingTypeCode::None);
    EXPECT_EQ(function.arguments[1].exposedType.code, BindingTypeCode::Object);
    EXPECT_EQ(function.arguments[1].owner, &function);
    EXPECT_EQ(function.returnType.code, BindingTypeCode::Bool);

    BindingFunctionBuilder again = registry.RegisterFunction("F", 5);
    EXPECT_FALSE(again.Created());
    // Neither the count of 5 nor these calls may reach the function that was registered first.
    again.DescribeArgument("other", "").SetReturnType({BindingTypeCode::Int32});
    EXPECT_EQ(function.arguments.size(), 2u);
    EXPECT_EQ(function.arguments[0].name, "id");
    EXPECT_EQ(function.returnType.code, BindingTypeCode::Bool);

    EXPECT_EQ(registry.FindFunction("F"), &function);
    // Only lookups follow; the reference `function` is not read again once its record has been
    // removed.
    registry.RemoveFunction(&function);
    EXPECT_EQ(registry.FindFunction("F"), nullptr);
    EXPECT_TRUE(registry.SnapshotFunctions().empty());
    // Null must be accepted. Getting past this call is the whole check.
    registry.RemoveFunction(nullptr);
}

TEST(BindingRegistryTest, EventsFoundOrAdded) {
    BindingRegistry registry;
    const BindingTypeInfo* payload = &registry.RegisterType(4, "P", kFirstId, false).Type();

    BindingEventBuilder added = registry.FindOrAddEvent("OnThing", payload);
    EXPECT_FALSE(added.Existed());
    added.SetDescription("first").AddTag("t").AddTag("");
    BindingEventBuilder found = registry.FindOrAddEvent("OnThing", nullptr);
    EXPECT_TRUE(found.Existed());
    EXPECT_EQ(&found.Event(), &added.Event());
    // A builder for an event that already existed ignores changes, and the null payload passed to
    // FindOrAddEvent does not overwrite the first one.
    found.SetDescription("second").AddTag("u");
    EXPECT_EQ(found.Event().payloadType, payload);
    EXPECT_EQ(found.Event().description, "first");
    EXPECT_EQ(found.Event().tags, std::vector<std::string>{"t"});

    // Unlike FindOrAddEvent, AddEvent replaces the event of that name, so the snapshot still holds
    // one entry, now without a payload.
    BindingEventBuilder replaced = registry.AddEvent("OnThing", nullptr);
    EXPECT_EQ(registry.FindEvent("OnThing"), &replaced.Event());
    EXPECT_EQ(replaced.Event().payloadType, nullptr);
    EXPECT_EQ(registry.SnapshotEvents().size(), 1u);
}

TEST(BindingRegistryTest, ResetDropsEverythingOncePopulated) {
    BindingRegistry registry;
    registry.RegisterType(4, "Early", kFirstId, false);
    // Not populated yet: a reset leaves the registry as it is.
    registry.Reset();
    EXPECT_NE(registry.FindTypeByName("Early"), nullptr);

    // Initialize marks the registry as populated, and from then on Reset takes effect. It also
    // drops "Early", which was registered before this call.
    registry.Initialize();
    EXPECT_TRUE(registry.Populated());
    registry.RegisterType(4, "Late", kSecondId, false);
    registry.RegisterFunction("F", 0);
    registry.Reset();
    EXPECT_FALSE(registry.Populated());
    EXPECT_TRUE(registry.SnapshotTypes().empty());
    EXPECT_TRUE(registry.SnapshotFunctions().empty());
    EXPECT_TRUE(registry.SnapshotEvents().empty());
    // The id index has to be cleared along with the types, or it would still lead to dropped
    // records.
    EXPECT_EQ(registry.FindType(kSecondId), nullptr);
    EXPECT_EQ(registry.FindType(kFirstId), nullptr);
}

TEST(BindingRegistryTest, ConcurrentRegistrationAndLookup) {
    BindingRegistry registry;
    constexpr int kThreads = 4;
    constexpr int kTypesPerThread = 50;
    std::atomic<int> created{0};
    std::vector<std::thread> threads;
    // Ids 0x5000 to 0x5031, built once before any thread starts and only read afterwards, so they
    // need no lock.
    static std::vector<TypeId> ids = [] {
        std::vector<TypeId> all;
        for (int i = 0; i < kTypesPerThread; ++i) {
            all.push_back(TypeId{static_cast<std::uint32_t>(0x5000 + i)});
        }
        return all;
    }();
    for (int t = 0; t < kThreads; ++t) {
        // The captures are references, so the threads must be joined before these locals go away.
        // The loop variable t is left unused inside, as it changes while the threads run.
        threads.emplace_back([&] {
            // Every thread registers the same names; exactly one wins each.
            for (int i = 0; i < kTypesPerThread; ++i) {
                const std::string name = "T" + std::to_string(i);
                if (registry.RegisterType(4, name, ids[i], false).Created()) {
                    ++created;
                }
                // This must hold for a thread that lost the race too: once RegisterType returns,
                // the id is already indexed.
                EXPECT_NE(registry.FindType(ids[i]), nullptr);
                (void)registry.SnapshotTypes();
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Four threads make 200 attempts, of which 50 may report that they created the type.
    EXPECT_EQ(created.load(), kTypesPerThread);
    EXPECT_EQ(registry.SnapshotTypes().size(), static_cast<std::size_t>(kTypesPerThread));
}

TEST(BindingRegistryTest, EnumeratorsReachTheHostByName) {
    BindingRegistry registry;
    registry.RegisterType(4, "E", kFirstId, true).AddEnumerator("z", 3).AddEnumerator("k", 3);
    Value value;
    value.Append().SetEnum(3, &kFirstId);
    value.Append().SetEnum(4, &kFirstId);
    HostValue host{};
    ToHostValue(value, host, &registry);
    // The test macros take their arguments by reference, which a packed field cannot safely bind
    // to, so the kind is copied to a local first.
    const HostValueKind kind = host.kind;
    ASSERT_EQ(kind, HostValueKind::Collection);
    const HostValue* elements = host.payload.collection.elements;
    // Of two enumerators with one value, the first in name order.
    const HostValueKind first = elements[0].kind;
    const HostValueKind second = elements[1].kind;
    EXPECT_EQ(first, HostValueKind::StringOwned);
    EXPECT_STREQ(elements[0].payload.string.text, "k");
    // No enumerator has the value 4, so the element falls back to the plain number.
    EXPECT_EQ(second, HostValueKind::Signed);
    const std::int64_t number = elements[1].payload.signedValue;  // packed: compare a copy
    EXPECT_EQ(number, 4);
    // The element pointer leads into the host value, so the release comes after the last read.
    ReleaseHostValue(host);
}

}  // namespace
}  // namespace Zarn::Runtime
