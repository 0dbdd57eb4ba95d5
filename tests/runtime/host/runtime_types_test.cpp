/*
 * Checks what the runtime registers about its own types and events in a BindingRegistry, and that
 * a resource event survives conversion to a Value and back. Each test starts from a fresh registry
 * filled by the fixture. Lookups go by numeric id for types and by name for events, and the events
 * point back to the types as their payloads.
 */
#include "runtime/host/runtime_types.h"

#include <gtest/gtest.h>

#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {
namespace {

class RuntimeTypesTest : public ::testing::Test {
protected:
    // The registry is initialised before anything is added, and the types go in before the events
    // that name them as payloads.
    void SetUp() override {
        registry_.Initialize();
        RegisterRuntimeTypes(registry_);
        RegisterRuntimeEvents(registry_);
    }
    BindingRegistry registry_;
};

// Ids, names and member order are written out literally, so a rename or a reordering in the
// registered types fails here even if the C++ code still compiles. Enums have no members; their
// enumerators are looked up separately after the loop.
TEST_F(RuntimeTypesTest, TypesCarryTheirWellKnownIdsAndMembersInOrder) {
    const struct {
        std::uint32_t id;
        const char* name;
        bool isEnum;
        std::vector<const char*> members;
    } cases[] = {
        {0xF4E3B901u, "PluginManagerState", true, {}},
        {0xFA58397Cu, "PluginManagerResource", false, {"state"}},
        {0xDC24D2ADu, "PluginResourceEventType", true, {}},
        {0xA54F35FDu, "PluginResourceEvent", false, {"uri", "eventType", "data"}},
        {0x739F2EF4u, "PluginLcdsEvent", false, {"clientId", "subtopic", "typeName", "body"}},
        {0xF4476A4Fu, "PluginLcdsResponse", false, {"typeName", "body"}},
        {0x2C5E7588u,
         "PluginServiceProxyResponse",
         false,
         {"uuid", "serviceName", "methodName", "payload", "status", "error"}},
    };
    for (const auto& c : cases) {
        const BindingTypeInfo* type = registry_.FindType(c.id);
        ASSERT_NE(type, nullptr) << c.name;
        EXPECT_EQ(type->name, c.name);
        EXPECT_EQ(type->isEnum, c.isEnum) << c.name;
        EXPECT_EQ(type->description, "") << c.name;
        // Must be an assertion that ends the test, since the loop below indexes type->members by
        // the expected count.
        ASSERT_EQ(type->members.size(), c.members.size()) << c.name;
        for (std::size_t i = 0; i < c.members.size(); ++i) {
            EXPECT_EQ(type->members[i].name, c.members[i]) << c.name;
        }
    }
    const BindingTypeInfo* state = registry_.FindType(TypeIdOf<PluginManagerState>());
    ASSERT_NE(state, nullptr);
    // Enumerators are found by value here and by name further down, so both lookups are covered.
    EXPECT_EQ(state->FindEnumerator(1)->name, "PluginsInitialized");
    const BindingTypeInfo* kind = registry_.FindType(TypeIdOf<PluginResourceEventType>());
    ASSERT_NE(kind, nullptr);
    EXPECT_EQ(kind->FindEnumerator(2)->name, "Delete");
    EXPECT_EQ(kind->FindEnumerator("Create")->value, 0);
}

// The payload ids repeat those of the types test: 0xA54F35FD is PluginResourceEvent and 0x739F2EF4
// is PluginLcdsEvent. The three service proxy events share PluginServiceProxyResponse and differ
// in name and description.
TEST_F(RuntimeTypesTest, EventsHaveDescriptionsPayloadsAndTheOneTag) {
    const struct {
        const char* name;
        std::uint32_t payload;
        const char* description;
    } cases[] = {
        {"OnJsonApiEvent", 0xA54F35FDu, "Fired when a resource is changed."},
        {"OnLcdsEvent", 0x739F2EF4u, "Fired when a message is received over the LCDS connection."},
        {"OnServiceProxyUuidEvent", 0x2C5E7588u,
         "Fired when a uuid-based service proxy message is received."},
        {"OnServiceProxyMethodEvent", 0x2C5E7588u,
         "Fired when a method-based service proxy message is received."},
        {"OnServiceProxyAsyncEvent", 0x2C5E7588u,
         "Fired when an async service proxy message is received."},
    };
    for (const auto& c : cases) {
        const BindingEventInfo* event = registry_.FindEvent(c.name);
        ASSERT_NE(event, nullptr) << c.name;
        // Stops before the id is read through a null payload pointer.
        ASSERT_NE(event->payloadType, nullptr) << c.name;
        EXPECT_EQ(event->payloadType->id, c.payload) << c.name;
        EXPECT_EQ(event->description, c.description);
        EXPECT_EQ(event->tags, std::vector<std::string>{"zclient"}) << c.name;
        EXPECT_EQ(event->nameSpace, "") << c.name;
    }
}

// Converts in both directions through the same registry, which supplies the member and enumerator
// descriptions. Update is a useful sample because it is not the enumerator with value 0, so a
// field left at zero on the way back would not pass.
TEST_F(RuntimeTypesTest, ResourceEventConvertsWithItsEnumeratorName) {
    PluginResourceEvent event;
    event.uri = "/a/b";
    event.eventType = PluginResourceEventType::Update;
    event.data.SetString("d");
    ValueResult converted = ToValue(registry_, event);
    ASSERT_TRUE(converted.Ok()) << converted.ErrorText();
    // The reference may point into converted, so converted has to stay alive while value is used,
    // including for the conversion back below.
    const Value& value = converted.GetValue();
    EXPECT_EQ(value.FindMember("uri").GetString(), "/a/b");
    EXPECT_EQ(value.FindMember("data").GetString(), "d");

    PluginResourceEvent back;
    ASSERT_TRUE(FromValue(registry_, value, back, "<result>").Ok());
    EXPECT_EQ(back.uri, "/a/b");
    EXPECT_EQ(back.eventType, PluginResourceEventType::Update);
}

}  // namespace
}  // namespace Zarn::Runtime
