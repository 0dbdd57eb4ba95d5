#include "runtime/binding/builtin_types.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {
namespace {

// Holds what is expected of one type as a whole; its members and enumerators are checked in
// separate tests. Tags compare as a vector, so their order counts.
struct BuiltinType {
    std::string name;
    std::uint32_t id;
    bool isEnum;
    std::string description;
    std::vector<std::string> tags;
};

const std::vector<BuiltinType>& BuiltinTable() {
    static const std::vector<BuiltinType> table = {
        {"BindingHelpFormat",
         0x2698AA94,
         true,
         "Help format for binding functions and types.",
         {"$builtin", "help"}},
        {"BindingFullTypeIdentifier",
         0x88B6D4CA,
         false,
         "Describes the type of a value.",
         {"$builtin", "help"}},
        {"BindingFullArgumentHelp",
         0x65FF9F6F,
         false,
         "Describes a function parameter.",
         {"$builtin", "help"}},
        {"BindingFullFunctionHelp",
         0x835D167A,
         false,
         "Describes a function.",
         {"$builtin", "help"}},
        {"BindingFullEnumValueHelp",
         0xD0706E0C,
         false,
         "Describes an enumerator.",
         {"$builtin", "help"}},
        {"BindingFullFieldHelp",
         0x5E9DFDF6,
         false,
         "Describes a member of a struct.",
         {"$builtin", "help"}},
        {"BindingFullTypeHelp",
         0x7534AFEA,
         false,
         "Describes a struct or enum type.",
         {"$builtin", "help"}},
        {"BindingFullEventHelp", 0x6178093A, false, "Describes an event.", {"$builtin", "help"}},
        {"BindingFullApiHelp",
         0x7DFB1102,
         false,
         "Describes the exposed native API.",
         {"$builtin", "help"}},
        {"BindingAsyncState",
         0x4B896D21,
         true,
         "Possible states of an asynchronous operation.",
         {"$builtin", "async"}},
        {"BindingGenericEvent",
         0x2A500213,
         false,
         "Represents generic data for an event.",
         {"$builtin"}},
        {"BindingCallbackEvent",
         0x4B3E42BB,
         false,
         "Represents the parameters of a call to a provided callback.",
         {"$builtin"}},
        {"BindingGenericAsyncEvent",
         0x78B7AC8F,
         false,
         "Represents generic data for an asynchronous event.",
         {"$builtin", "async"}},
        {"BindingAsyncFailureEvent",
         0x2DB89656,
         false,
         "Represents a failed asynchronous operation.",
         {"$builtin", "async"}},
        {"BindingAsyncCancelEvent",
         0x96EAAF44,
         false,
         "Represents a cancelled asynchronous operation.",
         {"$builtin", "async"}},
    };
    return table;
}

// Replaces the type pointer of a member with the type's name, so that expected rows can be written
// without a registry and a failure prints something readable.
struct MemberShape {
    std::string name;
    BindingTypeCode code;
    // In the expected rows this is None except for vectors, where it gives the kind of the
    // elements: a list of tags is Vector with String.
    BindingTypeCode elementCode;
    std::string typeName;  // registered record referred to, if any
    std::string description;
};

// Flattens the members in their stored order. It also checks, for each member, properties that
// have no place in MemberShape; these checks are non-fatal, so the full list is still returned and
// compared.
std::vector<MemberShape> ShapeOf(const BindingTypeInfo& type) {
    std::vector<MemberShape> shape;
    for (const BindingFieldInfo& member : type.members) {
        shape.push_back({member.name, member.type.code, member.type.elementCode,
                         member.type.type != nullptr ? member.type.type->name : "",
                         member.description});
        // Built-in members carry no flags, are not optional and have no separate exposed type.
        // This optional is distinct from the member named "optional" in two of the records, which
        // is ordinary data.
        EXPECT_EQ(member.flags, 0u) << member.name;
        EXPECT_FALSE(member.optional) << member.name;
        EXPECT_EQ(member.exposedType.code, BindingTypeCode::None) << member.name;
    }
    return shape;
}

// EXPECT_EQ on two vectors of shapes needs this; it sits in the same namespace as MemberShape so
// that lookup from inside the library finds it.
bool operator==(const MemberShape& a, const MemberShape& b) {
    return a.name == b.name && a.code == b.code && a.elementCode == b.elementCode &&
           a.typeName == b.typeName && a.description == b.description;
}

std::ostream& operator<<(std::ostream& out, const MemberShape& m) {
    return out << m.name << ":" << static_cast<int>(m.code) << "/"
               << static_cast<int>(m.elementCode) << ":" << m.typeName << ":" << m.description;
}

using Code = BindingTypeCode;

TEST(BuiltinTypesTest, InitialisedRegistryHoldsTheFifteenTypesAndOneEvent) {
    BindingRegistry registry;
    registry.Initialize();
    EXPECT_TRUE(registry.Populated());
    // The exact counts catch additions that the table walk below would not notice, as it looks
    // just for the rows it knows.
    EXPECT_EQ(registry.SnapshotTypes().size(), 15u);
    EXPECT_EQ(registry.SnapshotEvents().size(), 1u);
    EXPECT_TRUE(registry.SnapshotFunctions().empty());

    for (const BuiltinType& expected : BuiltinTable()) {
        const BindingTypeInfo* type = registry.FindTypeByName(expected.name);
        ASSERT_NE(type, nullptr) << expected.name;
        EXPECT_EQ(type->id, expected.id) << expected.name;
        // A pointer comparison: the name and the id must lead to one and the same record, not to
        // two equal ones.
        EXPECT_EQ(registry.FindType(expected.id), type) << expected.name;
        EXPECT_EQ(type->isEnum, expected.isEnum) << expected.name;
        EXPECT_EQ(type->description, expected.description) << expected.name;
        EXPECT_EQ(type->tags, expected.tags) << expected.name;
        EXPECT_EQ(type->nameSpace, "") << expected.name;
    }

    const BindingEventInfo* callback = registry.FindEvent("OnCallback");
    ASSERT_NE(callback, nullptr);
    EXPECT_EQ(callback->payloadType, registry.FindTypeByName("BindingCallbackEvent"));
    EXPECT_EQ(callback->description, "Fired when a callback is invoked.");
    EXPECT_EQ(callback->tags, std::vector<std::string>{"$builtin"});
}

TEST(BuiltinTypesTest, MembersInRegistrationOrderWithTheirTypes) {
    BindingRegistry registry;
    registry.Initialize();
    const std::string id = "BindingFullTypeIdentifier";
    const std::vector<std::pair<std::string, std::vector<MemberShape>>> expected = {
        {"BindingFullTypeIdentifier",
         {{"type", Code::String, Code::None, "", ""},
          {"elementType", Code::String, Code::None, "", ""}}},
        {"BindingFullArgumentHelp",
         {{"name", Code::String, Code::None, "", ""},
          {"description", Code::String, Code::None, "", ""},
          {"type", Code::Struct, Code::None, id, ""},
          {"optional", Code::Bool, Code::None, "", ""}}},
        {"BindingFullFunctionHelp",
         {{"name", Code::String, Code::None, "", ""},
          {"nameSpace", Code::String, Code::None, "", ""},
          {"arguments", Code::Vector, Code::Struct, "BindingFullArgumentHelp", ""},
          {"returns", Code::Struct, Code::None, id, ""},
          {"description", Code::String, Code::None, "", ""},
          {"help", Code::String, Code::None, "", ""},
          {"threadSafe", Code::Bool, Code::None, "", ""},
          {"async", Code::String, Code::None, "", ""},
          {"tags", Code::Vector, Code::String, "", ""}}},
        {"BindingFullEnumValueHelp",
         {{"name", Code::String, Code::None, "", ""},
          {"description", Code::String, Code::None, "", ""},
          {"value", Code::Int32, Code::None, "", ""}}},
        {"BindingFullFieldHelp",
         {{"name", Code::String, Code::None, "", ""},
          {"description", Code::String, Code::None, "", ""},
          {"offset", Code::UInt32, Code::None, "", ""},
          {"type", Code::Struct, Code::None, id, ""},
          {"optional", Code::Bool, Code::None, "", ""}}},
        {"BindingFullTypeHelp",
         {{"name", Code::String, Code::None, "", ""},
          {"nameSpace", Code::String, Code::None, "", ""},
          {"size", Code::UInt32, Code::None, "", ""},
          {"description", Code::String, Code::None, "", ""},
          {"tags", Code::Vector, Code::String, "", ""},
          {"fields", Code::Vector, Code::Struct, "BindingFullFieldHelp", ""},
          {"values", Code::Vector, Code::Struct, "BindingFullEnumValueHelp", ""}}},
        {"BindingFullEventHelp",
         {{"name", Code::String, Code::None, "", ""},
          {"nameSpace", Code::String, Code::None, "", ""},
          {"type", Code::Struct, Code::None, id, ""},
          {"description", Code::String, Code::None, "", ""},
          {"tags", Code::Vector, Code::String, "", ""}}},
        {"BindingFullApiHelp",
         {{"functions", Code::Vector, Code::Struct, "BindingFullFunctionHelp", ""},
          {"types", Code::Vector, Code::Struct, "BindingFullTypeHelp", ""},
          {"events", Code::Vector, Code::Struct, "BindingFullEventHelp", ""}}},
        {"BindingGenericEvent", {{"data", Code::Object, Code::None, "", "Event data"}}},
        {"BindingCallbackEvent",
         {{"id", Code::UInt32, Code::None, "", "ID of the callback being invoked"},
          {"parameters", Code::Vector, Code::Object, "", "Callback parameters"}}},
        {"BindingGenericAsyncEvent",
         {{"asyncToken", Code::UInt32, Code::None, "", "Asynchronous operation token"},
          {"data", Code::Object, Code::None, "", "Event data"}}},
        {"BindingAsyncFailureEvent",
         {{"asyncToken", Code::UInt32, Code::None, "", "Asynchronous operation token"},
          {"error", Code::String, Code::None, "", "Error message"}}},
        {"BindingAsyncCancelEvent",
         {{"asyncToken", Code::UInt32, Code::None, "", "Asynchronous operation token"}}},
    };
    for (const auto& [name, members] : expected) {
        const BindingTypeInfo* type = registry.FindTypeByName(name);
        ASSERT_NE(type, nullptr) << name;
        EXPECT_EQ(ShapeOf(*type), members) << name;
    }
}

TEST(BuiltinTypesTest, EnumeratorsWithValuesAndDescriptions) {
    BindingRegistry registry;
    registry.Initialize();
    struct EnumeratorRow {
        std::string type;
        std::string name;
        std::int32_t value;
        std::string description;
    };
    // The help formats start at 1, so 0 names no format, whereas 0 in the async state is the
    // enumerator None.
    const EnumeratorRow rows[] = {
        {"BindingHelpFormat", "Full", 1, "Native help format"},
        {"BindingHelpFormat", "Epytext", 2, "Python epytext format"},
        {"BindingAsyncState", "None", 0, "Invalid state"},
        {"BindingAsyncState", "Running", 1, "The operation is in flight"},
        {"BindingAsyncState", "Cancelling", 2, "A request to cancel the operation has been made"},
        {"BindingAsyncState", "Cancelled", 3, "The operation was cancelled"},
        {"BindingAsyncState", "Succeeded", 4, "The operation completed successfully"},
        {"BindingAsyncState", "Failed", 5, "The operation encountered an error"},
    };
    for (const EnumeratorRow& row : rows) {
        const BindingTypeInfo* type = registry.FindTypeByName(row.type);
        ASSERT_NE(type, nullptr);
        const BindingEnumValueInfo* enumerator = type->FindEnumerator(row.name);
        ASSERT_NE(enumerator, nullptr) << row.name;
        EXPECT_EQ(enumerator->value, row.value) << row.name;
        EXPECT_EQ(enumerator->description, row.description) << row.name;
    }
    // The rows above prove presence only; the counts, 6 and 2 for the 8 rows, rule out extra
    // enumerators.
    EXPECT_EQ(registry.FindTypeByName("BindingAsyncState")->enumerators.size(), 6u);
    EXPECT_EQ(registry.FindTypeByName("BindingHelpFormat")->enumerators.size(), 2u);
    EXPECT_EQ(registry.FindTypeByName("BindingAsyncState")->size, sizeof(BindingAsyncState));
    EXPECT_EQ(registry.FindTypeByName("BindingFullApiHelp")->size, sizeof(BindingFullApiHelp));
}

TEST(BuiltinTypesTest, ResetAndInitialiseRegistersTheSameAgain) {
    BindingRegistry registry;
    registry.Initialize();
    // This type and the function after it come from outside the built-in set; both must vanish
    // with Reset.
    registry.RegisterType(4, "Mine", TypeId{0x12345}, false);
    registry.RegisterFunction("F", 0);
    registry.Reset();
    // Reset removes the built-in types as well, and leaves refilling to the caller.
    EXPECT_TRUE(registry.SnapshotTypes().empty());
    registry.Initialize();
    EXPECT_EQ(registry.SnapshotTypes().size(), 15u);
    EXPECT_EQ(registry.SnapshotEvents().size(), 1u);
    EXPECT_TRUE(registry.SnapshotFunctions().empty());
    EXPECT_EQ(registry.FindTypeByName("Mine"), nullptr);
    for (const BuiltinType& expected : BuiltinTable()) {
        EXPECT_NE(registry.FindType(expected.id), nullptr) << expected.name;
    }
    // Initialise on a populated registry starts over as well.
    registry.Initialize();
    // Counts stay at 15 and 9 rather than becoming 30 and 18, so a repeated start neither
    // duplicates types nor appends their members again.
    EXPECT_EQ(registry.SnapshotTypes().size(), 15u);
    EXPECT_EQ(registry.FindTypeByName("BindingFullFunctionHelp")->members.size(), 9u);
}

TEST(BuiltinTypesTest, ExistingNamesAreKeptAsTheyAre) {
    BindingRegistry registry;
    registry.RegisterType(1, "BindingGenericEvent", TypeId{0x777}, false);
    registry.FindOrAddEvent("OnCallback", nullptr).SetDescription("mine");
    // Calls the registration directly, because Initialize would start over and discard the two
    // entries made above.
    RegisterBuiltinTypes(registry);
    const BindingTypeInfo* generic = registry.FindTypeByName("BindingGenericEvent");
    // 1 is the size given in the first registration. With members and tags still empty, it shows
    // that the built-in pass leaves an entry whose name is taken wholly alone rather than filling
    // its gaps.
    EXPECT_EQ(generic->size, 1u);
    EXPECT_TRUE(generic->members.empty());
    EXPECT_TRUE(generic->tags.empty());
    EXPECT_EQ(generic->description, "");
    const BindingEventInfo* callback = registry.FindEvent("OnCallback");
    EXPECT_EQ(callback->description, "mine");
    EXPECT_TRUE(callback->tags.empty());
    EXPECT_EQ(callback->payloadType, nullptr);
}

TEST(BuiltinTypesTest, HelpRecordsConvertBothWays) {
    BindingRegistry registry;
    registry.Initialize();
    BindingFullApiHelp api;
    BindingFullFunctionHelp& function = api.functions.emplace_back();
    function.name = "GetThing";
    function.arguments.push_back({"id", "which", {"string", ""}, true});
    function.returns = {"vector", "Thing"};
    function.tags = {"a", "b"};
    BindingFullTypeHelp& type = api.types.emplace_back();
    type.name = "Thing";
    type.size = 12;
    type.values.push_back({"One", "", 1});
    api.events.push_back({"OnThing", "", {"Thing", ""}, "d", {}});

    ValueResult value = ToValue(registry, api);
    ASSERT_TRUE(value.Ok()) << value.ErrorText();
    const Value& argument = value.GetValue()
                                .FindMember("functions")
                                .GetElement(0)
                                .FindMember("arguments")
                                .GetElement(0);
    EXPECT_EQ(argument.FindMember("type").FindMember("type").GetString(), "string");
    EXPECT_TRUE(argument.FindMember("optional").GetBool());

    BindingFullApiHelp back;
    ValueResult result = FromValue(registry, value.GetValue(), back, "api");
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    ASSERT_EQ(back.functions.size(), 1u);
    EXPECT_EQ(back.functions[0].arguments[0].description, "which");
    EXPECT_EQ(back.functions[0].returns.elementType, "Thing");
    EXPECT_EQ(back.functions[0].tags, function.tags);
    EXPECT_EQ(back.types[0].size, 12u);
    EXPECT_EQ(back.types[0].values[0].value, 1);
    EXPECT_EQ(back.events[0].type.type, "Thing");
}

// Parameters are elements of kind Object, taken over as Values of differing shape: here a text, an
// empty one and a structure in a single list.
TEST(BuiltinTypesTest, CallbackPayloadCarriesItsParameters) {
    BindingRegistry registry;
    registry.Initialize();
    Value input;
    input.Member("id").SetUnsigned(9);
    Value& parameters = input.Member("parameters");
    parameters.Append().SetString("p");
    // An element appended without a value stays empty yet keeps its place, so the list has 3
    // entries and the structure is at index 2.
    parameters.Append();
    parameters.Append().Member("k").SetBool(true);
    BindingCallbackEvent event;
    ValueResult result = FromValue(registry, input, event, "payload");
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(event.id, 9u);
    ASSERT_EQ(event.parameters.size(), 3u);
    EXPECT_EQ(event.parameters[0].GetString(), "p");
    EXPECT_TRUE(event.parameters[1].IsEmpty());
    EXPECT_TRUE(event.parameters[2].FindMember("k").GetBool());
}

}  // namespace
}  // namespace Zarn::Runtime
