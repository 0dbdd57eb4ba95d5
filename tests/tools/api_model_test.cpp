#include "tools/kel-host/api_model.h"

#include <cstring>

#include <gtest/gtest.h>

#include "runtime/binding/host_description.h"
#include "runtime/rest/route_description.h"

namespace Zarn::KelHost {
namespace {

// The host reads the records the registry writes: the two layouts must agree.
static_assert(sizeof(ArgumentRecord) == sizeof(Runtime::HostArgumentDescription));
static_assert(sizeof(FieldRecord) == sizeof(Runtime::HostFieldDescription));
static_assert(sizeof(EnumeratorRecord) == sizeof(Runtime::HostEnumValueDescription));
static_assert(sizeof(TypeRecord) == sizeof(Runtime::HostTypeDescription));
static_assert(sizeof(EventRecord) == sizeof(Runtime::HostEventDescription));
static_assert(sizeof(ApiDescriptionRecord) == sizeof(Runtime::HostApiDescription));
static_assert(offsetof(RouteRecord, handleRequest) == sizeof(Runtime::HostFunctionDescription));
static_assert(offsetof(RouteRecord, tags) == offsetof(Runtime::HostFunctionDescription, tags));
static_assert(offsetof(RouteRecord, functionContext) ==
              offsetof(Runtime::HostFunctionDescription, context));
static_assert(offsetof(TypeRecord, count) == offsetof(Runtime::HostTypeDescription, memberCount));
static_assert(sizeof(RouteRecord) == sizeof(Runtime::HostRouteDescription));
static_assert(offsetof(RouteRecord, handleRequest) ==
              offsetof(Runtime::HostRouteDescription, requestOperation));
static_assert(offsetof(RouteRecord, method) == offsetof(Runtime::HostRouteDescription, method));
static_assert(offsetof(RouteRecord, customMethod) ==
              offsetof(Runtime::HostRouteDescription, customMethodName));
static_assert(sizeof(ArgumentLocationNode) == sizeof(Runtime::HostArgumentLocationNode));

void Handler(Runtime::HostResponse*, const Runtime::HostRequest*) {}

TEST(ApiModel, CopiesRoutesTypesAndEvents) {
    ArgumentRecord argument = {nullptr, "id", "the id", 12, 0, "", 0};
    ArgumentLocationNode location = {nullptr, 2};
    const char* const tags[] = {"Plugins", "Plugin x"};
    RouteRecord route;
    std::memset(&route, 0, sizeof route);
    route.name = "PostXById";
    route.arguments = &argument;
    route.argumentCount = 1;
    route.argumentLocations = &location;
    route.returnTypeCode = 15;
    route.returnElementTypeCode = 17;
    route.returnTypeName = "XItem";
    route.tags = tags;
    route.tagCount = 2;
    route.handleRequest = &Handler;
    route.pathTemplate = "/x/{id}";
    route.method = 6;
    route.functionContext = &route;

    FieldRecord field = {nullptr, "name", "", 0, 12, 0, nullptr, 1};
    EnumeratorRecord enumerator = {nullptr, "On", "", 1};
    TypeRecord types[3] = {
        {&types[1], "XItem", "", 8, "", nullptr, 0, &field, nullptr, 1},
        {&types[2], "XKind", "", 4, "", nullptr, 0, nullptr, &enumerator, 1},
        {nullptr, "XEmpty", "", 1, "", nullptr, 0, nullptr, nullptr, 0},
    };
    EventRecord event = {nullptr, "OnX", "", "XItem", "", nullptr, 0};
    const ApiDescriptionRecord description = {&route, 1, types, 3, &event, 1};

    const ApiModel model = ReadApiDescription(&description);
    ASSERT_EQ(model.functions.size(), 1u);
    const FunctionModel& f = model.functions[0];
    EXPECT_EQ(f.name, "PostXById");
    EXPECT_EQ(f.pathTemplate, "/x/{id}");
    EXPECT_EQ(f.method, 6u);
    EXPECT_EQ(f.functionContext, &route);
    EXPECT_EQ(f.handleRequest, &Handler);
    EXPECT_EQ(f.tags, (std::vector<std::string>{"Plugins", "Plugin x"}));
    ASSERT_EQ(f.arguments.size(), 1u);
    EXPECT_EQ(f.arguments[0].name, "id");
    EXPECT_EQ(f.arguments[0].location, 2u);
    EXPECT_EQ(f.returns.code, 15);
    EXPECT_EQ(f.returns.elementCode, 17);
    EXPECT_EQ(f.returns.name, "XItem");

    ASSERT_EQ(model.types.size(), 3u);
    EXPECT_FALSE(model.types[0].isEnum);
    ASSERT_EQ(model.types[0].fields.size(), 1u);
    EXPECT_EQ(model.types[0].fields[0].type.name, "");  // a null text reads as empty
    EXPECT_TRUE(model.types[0].fields[0].optional);
    EXPECT_TRUE(model.types[1].isEnum);
    EXPECT_EQ(model.types[1].enumerators[0].name, "On");
    EXPECT_FALSE(model.types[2].isEnum);  // no members and no enumerators: an empty structure
    ASSERT_EQ(model.events.size(), 1u);
    EXPECT_EQ(model.events[0].payloadType, "XItem");
}

TEST(ApiModel, StopsAtTheStatedCountEvenOnALoop) {
    RouteRecord route;
    std::memset(&route, 0, sizeof route);
    route.name = "Loop";
    route.next = &route;  // a broken chain that never ends
    route.method = 99;    // not a method code
    const ApiDescriptionRecord description = {&route, 3, nullptr, 5, nullptr, 0};
    const ApiModel model = ReadApiDescription(&description);
    EXPECT_EQ(model.functions.size(), 3u);
    EXPECT_EQ(model.functions[0].method, 0u);
    EXPECT_TRUE(model.types.empty());
    EXPECT_TRUE(ReadApiDescription(nullptr).functions.empty());
}

}  // namespace
}  // namespace Zarn::KelHost
