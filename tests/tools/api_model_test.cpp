#include "tools/kel-host/plugins/api_model.h"

#include <cstring>

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

using Runtime::HostApiDescription;
using Runtime::HostArgumentDescription;
using Runtime::HostArgumentLocationNode;
using Runtime::HostEnumValueDescription;
using Runtime::HostEventDescription;
using Runtime::HostFieldDescription;
using Runtime::HostRouteDescription;
using Runtime::HostTypeDescription;

constexpr std::int32_t Code(BindingTypeCode code) {
    return static_cast<std::int32_t>(code);
}

void Handler(Runtime::HostResponse*, const Runtime::HostRequest*) {}

TEST(ApiModel, CopiesRoutesTypesAndEvents) {
    HostArgumentDescription argument = {nullptr, "id", "the id", Code(BindingTypeCode::String),
                                        0,       "",   0};
    HostArgumentLocationNode location = {nullptr,
                                         static_cast<std::uint32_t>(ArgumentLocation::Path)};
    const char* const tags[] = {"Plugins", "Plugin x"};
    HostRouteDescription route;
    std::memset(&route, 0, sizeof route);
    route.function.name = "PostXById";
    route.function.arguments = &argument;
    route.function.argumentCount = 1;
    route.argumentLocations = &location;
    route.function.returnTypeCode = Code(BindingTypeCode::Vector);
    route.function.returnElementTypeCode = Code(BindingTypeCode::Struct);
    route.function.returnTypeName = "XItem";
    route.function.tags = tags;
    route.function.tagCount = 2;
    route.requestOperation = &Handler;
    route.pathTemplate = "/x/{id}";
    route.method = static_cast<std::uint32_t>(HttpMethod::Post);
    route.function.context = &route;

    HostFieldDescription field = {nullptr, "name",  "", 0, Code(BindingTypeCode::String),
                                  0,       nullptr, 1};
    HostEnumValueDescription enumerator = {nullptr, "On", "", 1};
    HostTypeDescription types[3] = {
        {&types[1], "XItem", "", 8, "", nullptr, 0, &field, nullptr, 1},
        {&types[2], "XKind", "", 4, "", nullptr, 0, nullptr, &enumerator, 1},
        {nullptr, "XEmpty", "", 1, "", nullptr, 0, nullptr, nullptr, 0},
    };
    HostEventDescription event = {nullptr, "OnX", "", "XItem", "", nullptr, 0};
    const HostApiDescription description = {&route.function, 1, types, 3, &event, 1};

    const ApiModel model = ReadApiDescription(&description);
    ASSERT_EQ(model.functions.size(), 1u);
    const FunctionModel& f = model.functions[0];
    EXPECT_EQ(f.name, "PostXById");
    EXPECT_EQ(f.pathTemplate, "/x/{id}");
    EXPECT_EQ(f.method, HttpMethod::Post);
    EXPECT_EQ(f.functionContext, &route);
    EXPECT_EQ(f.handleRequest, &Handler);
    EXPECT_EQ(f.tags, (std::vector<std::string>{"Plugins", "Plugin x"}));
    ASSERT_EQ(f.arguments.size(), 1u);
    EXPECT_EQ(f.arguments[0].name, "id");
    EXPECT_EQ(f.arguments[0].location, ArgumentLocation::Path);
    EXPECT_EQ(f.returns.code, BindingTypeCode::Vector);
    EXPECT_EQ(f.returns.elementCode, BindingTypeCode::Struct);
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
    HostRouteDescription route;
    std::memset(&route, 0, sizeof route);
    route.function.name = "Loop";
    route.function.next = &route.function;  // a broken chain that never ends
    route.method = 99;                      // not a method code
    const HostApiDescription description = {&route.function, 3, nullptr, 5, nullptr, 0};
    const ApiModel model = ReadApiDescription(&description);
    EXPECT_EQ(model.functions.size(), 3u);
    EXPECT_EQ(model.functions[0].method, HttpMethod::None);
    EXPECT_TRUE(model.types.empty());
    EXPECT_TRUE(ReadApiDescription(nullptr).functions.empty());
}

}  // namespace
}  // namespace Zarn::KelHost
