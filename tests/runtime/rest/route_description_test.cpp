// The route records as a host reads them: raw bytes at the host's offsets,
// widened where pointers widen, then one request through a record's own
// request operation and context.
#include "runtime/rest/route_description.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/response_writer.h"
#include "test_routes.h"

namespace Zarn::Runtime {
namespace {

using RestTesting::RequestBuilder;
using RestTesting::TestRoutes;

constexpr std::size_t kWord = sizeof(void*);
// Offsets in a route record: 4-byte words on the host's own 32-bit layout,
// pointers widened to 8 bytes otherwise.
struct RouteOffsets {
    std::size_t context, name, argumentCount, requestOperation, argumentLocations, pathTemplate,
        method, flag, texts, textCount, customMethodName, size, locationNode;
};
// The record starts with the next pointer and a 4-byte reserved word, which puts context at 4 + 4
// = 8 or 8 + 4 = 12. The flag takes a single byte, so texts follows directly at 78 or 130, with no
// padding. Widening adds 4 bytes per pointer: 15 pointers turn a size of 90 into 150.
constexpr RouteOffsets kOffsets =
    kWord == 4 ? RouteOffsets{8, 12, 24, 61, 65, 69, 73, 77, 78, 82, 86, 90, 8}
               : RouteOffsets{12, 20, 44, 101, 109, 117, 125, 129, 130, 138, 142, 150, 12};

const unsigned char* Pointer(const unsigned char* record, std::size_t offset) {
    const unsigned char* value = nullptr;
    // Offsets such as 61 or 101 are not aligned for a pointer, so the bytes are copied instead of
    // being read through a cast pointer.
    std::memcpy(&value, record + offset, kWord);
    return value;
}
std::uint32_t Word(const unsigned char* record, std::size_t offset) {
    std::uint32_t value = 0;
    std::memcpy(&value, record + offset, 4);
    return value;
}
const char* Text(const unsigned char* record, std::size_t offset) {
    // Gives the address stored in the record without copying the text, so it is null if the field
    // is null.
    return reinterpret_cast<const char*>(Pointer(record, offset));
}

TEST(RouteDescriptionTest, RecordsReadAtTheHostsOffsets) {
    // A compiler that inserted padding would already fail here, before any field is read at a
    // wrong place.
    static_assert(sizeof(HostRouteDescription) == kOffsets.size);
    TestRoutes routes;
    RouteInfo& get = routes.Add("GetThings", {}, "/things", HttpMethod::Get);
    RouteInfo& custom = routes.Add("Custom",
                                   {{"id", BindingTypeCode::String, ArgumentLocation::Path},
                                    {"body", BindingTypeCode::Object, ArgumentLocation::Body}},
                                   "/things/{id}", HttpMethod::Custom);
    // Set through the reference Add returned, and before DescribeRoutes runs, so that the record
    // is built with the name.
    custom.customMethodName = "PURGE";
    (void)get;

    RouteDescriptionStorage storage;
    const HostApiDescription description =
        DescribeRoutes(routes.Registry(), routes.Routes(), storage, &HandleRequest);
    ASSERT_EQ(description.functionCount, 2u);

    std::map<std::string, const unsigned char*> records;
    const auto* record = reinterpret_cast<const unsigned char*>(description.functions);
    // Follows the next pointer at offset 0 until it is null. Keying by name keeps the test
    // independent of record order, and the guard ends the walk after ten steps should the list
    // loop.
    for (int guard = 0; record != nullptr && guard < 10; ++guard) {
        records[Text(record, kOffsets.name)] = record;
        record = Pointer(record, 0);
    }
    ASSERT_EQ(records.size(), 2u);

    const unsigned char* c = records.at("Custom");
    EXPECT_EQ(Word(c, kWord), 0u) << "reserved word";
    EXPECT_EQ(Pointer(c, kOffsets.context),
              reinterpret_cast<const unsigned char*>(routes.Routes().FindContext("Custom")));
    EXPECT_EQ(Word(c, kOffsets.argumentCount), 2u);
    HandleRequestFn operation = nullptr;
    // Copied as bytes for the same alignment reason, then compared with the function that was
    // passed to DescribeRoutes.
    std::memcpy(&operation, c + kOffsets.requestOperation, kWord);
    EXPECT_EQ(operation, &HandleRequest);
    EXPECT_STREQ(Text(c, kOffsets.pathTemplate), "/things/{id}");
    EXPECT_EQ(Word(c, kOffsets.method), static_cast<std::uint32_t>(HttpMethod::Custom));
    EXPECT_EQ(c[kOffsets.flag], 0u);
    EXPECT_EQ(Pointer(c, kOffsets.texts), nullptr);
    EXPECT_EQ(Word(c, kOffsets.textCount), 0u);
    EXPECT_STREQ(Text(c, kOffsets.customMethodName), "PURGE");

    std::vector<std::uint32_t> locations;
    // A node is a next pointer followed by a 4-byte location, so the value sits at offset kWord.
    for (const unsigned char* node = Pointer(c, kOffsets.argumentLocations);
         node != nullptr && locations.size() < 10; node = Pointer(node, 0)) {
        locations.push_back(Word(node, kWord));
    }
    // Path is 2 and Body is 5, in the order the arguments were declared.
    EXPECT_EQ(locations, (std::vector<std::uint32_t>{2, 5}));

    const unsigned char* g = records.at("GetThings");
    EXPECT_EQ(Word(g, kOffsets.method), static_cast<std::uint32_t>(HttpMethod::Get));
    // A route without arguments has a null list, whereas an unset custom method name is an empty
    // string and not null.
    EXPECT_EQ(Pointer(g, kOffsets.argumentLocations), nullptr);
    EXPECT_STREQ(Text(g, kOffsets.customMethodName), "");
}

// Calls the operation with nothing but what the record holds, which shows that the two stored
// pointers belong together and are enough to serve a request.
TEST(RouteDescriptionTest, ARecordsOperationAndContextServeARequest) {
    TestRoutes routes;
    RouteInfo& route =
        routes.Add("Custom", {{"id", BindingTypeCode::String, ArgumentLocation::Path}},
                   "/things/{id}", HttpMethod::Custom);
    route.customMethodName = "PURGE";
    RouteDescriptionStorage storage;
    const HostApiDescription description =
        DescribeRoutes(routes.Registry(), routes.Routes(), storage, &HandleRequest);
    const auto* record = reinterpret_cast<const unsigned char*>(description.functions);
    ASSERT_NE(record, nullptr);
    HandleRequestFn operation = nullptr;
    std::memcpy(&operation, record + kOffsets.requestOperation, kWord);
    ASSERT_NE(operation, nullptr);

    for (const char* method : {"PURGE", "purge"}) {
        RequestBuilder request;
        request.Method(HttpMethod::Custom)
            .Path("/things/5")
            .Context(Pointer(record, kOffsets.context));
        // Works on a copy so that customMethod can be set after building. The builder stays in
        // scope until the call is done, since the copy may still point into it.
        HostRequest built = request.Build();
        built.customMethod = method;
        HostResponse response{};
        operation(&response, &built);
        // Compares as std::string because comparing two const char pointers would compare
        // addresses.
        if (std::string(method) == "PURGE") {
            EXPECT_EQ(response.failed, 0) << method;
            EXPECT_EQ(routes.CallsOf(route).lastArguments.at(0).GetString(), "5");
        } else {
            EXPECT_STREQ(response.errorText, "Invalid function") << "custom names are exact";
        }
        ReleaseResponse(&response);
    }
}

}  // namespace
}  // namespace Zarn::Runtime
