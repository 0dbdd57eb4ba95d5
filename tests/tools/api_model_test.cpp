/*
 * Builds API descriptions by hand as the linked C records a plug-in hands over, and checks what
 * ReadApiDescription makes of them. One test follows each kind of record into the ApiModel, one
 * gives chains and counts that disagree, and one carries the model on into OpenApiDocument and
 * reads the JSON back. The records point at each other and at locals of the test, so they have to
 * stay in scope while the description is read.
 */
#include "tools/kel-host/plugins/api_model.h"

#include <cstring>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include "tools/kel-host/http/openapi_document.h"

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

// The records carry type codes as plain 32-bit integers, so each enumerator needs a cast on its
// way into one.
constexpr std::int32_t Code(BindingTypeCode code) {
    return static_cast<std::int32_t>(code);
}

// No test here calls it: only its address counts, to fill requestOperation and to be recognised
// again as handleRequest.
void Handler(Runtime::HostResponse*, const Runtime::HostRequest*) {}

TEST(ApiModel, CopiesRoutesTypesAndEvents) {
    HostArgumentDescription argument = {nullptr, "id", "the id", Code(BindingTypeCode::String),
                                        0,       "",   0};
    // The place of an argument is kept in a list of its own, beside the argument list. The Path
    // expected of arguments[0] below shows that the first node here was matched with the first
    // argument.
    HostArgumentLocationNode location = {nullptr,
                                         static_cast<std::uint32_t>(ArgumentLocation::Path)};
    const char* const tags[] = {"Plugins", "Plugin x"};
    HostRouteDescription route;
    // Zeroing first makes every field the test leaves unset, such as next and help, a null pointer
    // or a zero instead of whatever was on the stack.
    std::memset(&route, 0, sizeof route);
    route.function.name = "PostXById";
    route.function.arguments = &argument;
    route.function.argumentCount = 1;
    route.argumentLocations = &location;
    // The answer is a list of XItem: the container's code, the element's code and the element's
    // type name are three separate fields.
    route.function.returnTypeCode = Code(BindingTypeCode::Vector);
    route.function.returnElementTypeCode = Code(BindingTypeCode::Struct);
    route.function.returnTypeName = "XItem";
    route.function.tags = tags;
    route.function.tagCount = 2;
    route.requestOperation = &Handler;
    route.pathTemplate = "/x/{id}";
    route.method = static_cast<std::uint32_t>(HttpMethod::Post);
    // The record's own address serves as a context that is easy to recognise; the model must hand
    // back this same pointer as functionContext.
    route.function.context = &route;

    // The null near the end is the name of the field's type, and the closing 1 marks the field as
    // optional.
    HostFieldDescription field = {nullptr, "name",  "", 0, Code(BindingTypeCode::String),
                                  0,       nullptr, 1};
    HostEnumValueDescription enumerator = {nullptr, "On", "", 1};
    // The array is also a linked list: each entry's first member points to the next element, and
    // the last one is null. The entries differ in what they list: XItem has a field, XKind an
    // enumerator, XEmpty neither. The closing number counts whichever list is there, and only
    // XKind may come out as an enum.
    HostTypeDescription types[3] = {
        {&types[1], "XItem", "", 8, "", nullptr, 0, &field, nullptr, 1},
        {&types[2], "XKind", "", 4, "", nullptr, 0, nullptr, &enumerator, 1},
        {nullptr, "XEmpty", "", 1, "", nullptr, 0, nullptr, nullptr, 0},
    };
    HostEventDescription event = {nullptr, "OnX", "", "XItem", "", nullptr, 0};
    // Each list head is followed by its count, and here the counts 1, 3 and 1 match the real
    // lengths of the chains.
    const HostApiDescription description = {&route.function, 1, types, 3, &event, 1};

    const ApiModel model = ReadApiDescription(&description);
    // ASSERT rather than EXPECT: a wrong count ends the test here, before an index reaches past
    // the end of the vector.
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
    // Both ways a count can disagree with its chain: the function list loops but claims 3, so the
    // same record is read three times and no more; the type list claims 5 but is null, so nothing
    // is read.
    const HostApiDescription description = {&route.function, 3, nullptr, 5, nullptr, 0};
    const ApiModel model = ReadApiDescription(&description);
    EXPECT_EQ(model.functions.size(), 3u);
    // The unknown code 99 becomes None instead of being cast to an HttpMethod value that does not
    // exist.
    EXPECT_EQ(model.functions[0].method, HttpMethod::None);
    EXPECT_TRUE(model.types.empty());
    // A null description gives an empty model, not a crash.
    EXPECT_TRUE(ReadApiDescription(nullptr).functions.empty());
}

// A declared success status travels in the help text; the OpenAPI document
// then promises that status, with the answer type's schema unless it is 204.
TEST(ApiModel, DeclaredSuccessStatusesBecomeTheOperationsAnswers) {
    // One route with what the document must say about it. The status is text because the document
    // uses statuses as member names.
    struct Case {
        const char* name;
        HttpMethod method;
        const char* help;
        BindingTypeCode returns;
        const char* returnName;
        const char* status;  // the one success answer in the document
        bool schema;
        const char* description;
    };
    // The first help text holds nothing but the status line, so the description falls back to a
    // generated sentence. The second loses its status line and keeps "Forgets them.". The third
    // declares no status, so its text stays whole and the document promises 200.
    const Case cases[] = {
        {"PostNotes", HttpMethod::Post, "Success status: 201", BindingTypeCode::Struct, "Note",
         "201", true, "Calls the plug-in's function PostNotes."},
        {"DeleteNotes", HttpMethod::Delete, "Success status: 204\nForgets them.",
         BindingTypeCode::None, "", "204", false, "Forgets them."},
        {"PutNotes", HttpMethod::Put, "Replaces them.", BindingTypeCode::Struct, "Note", "200",
         true, "Replaces them."},
    };
    HostFieldDescription field = {nullptr, "text",  "", 0, Code(BindingTypeCode::String),
                                  0,       nullptr, 0};
    // The one type in the description, which gives the schema reference of the Struct answers
    // something to point at.
    HostTypeDescription note = {nullptr, "Note", "", 8, "", nullptr, 0, &field, nullptr, 1};
    HostRouteDescription routes[3];
    std::memset(routes, 0, sizeof routes);
    for (std::size_t i = 0; i < 3; ++i) {
        // Links each record to its neighbour: 0 to 1, 1 to 2, and the last to null.
        routes[i].function.next = i + 1 < 3 ? &routes[i + 1].function : nullptr;
        routes[i].function.name = cases[i].name;
        routes[i].function.help = cases[i].help;
        routes[i].function.returnTypeCode = Code(cases[i].returns);
        routes[i].function.returnTypeName = cases[i].returnName;
        routes[i].requestOperation = &Handler;
        // All three routes share one path and differ by method, so they must end up side by side
        // under a single "/notes" entry.
        routes[i].pathTemplate = "/notes";
        routes[i].method = static_cast<std::uint32_t>(cases[i].method);
    }
    const HostApiDescription description = {&routes[0].function, 3, &note, 1, nullptr, 0};
    const ApiModel model = ReadApiDescription(&description);
    ASSERT_EQ(model.functions.size(), 3u);
    EXPECT_EQ(model.functions[0].declaredStatus, 201u);
    EXPECT_EQ(model.functions[1].declaredStatus, 204u);
    // Zero means that no status was declared; the 200 appears only later, in the document.
    EXPECT_EQ(model.functions[2].declaredStatus, 0u);

    rapidjson::Document doc;
    const std::string text = OpenApiDocument(model, "notes", "http://127.0.0.1:8080");
    doc.Parse(text.c_str(), text.size());
    // A text that fails to parse leaves the fresh document null, so this stops the test before the
    // member lookups below.
    ASSERT_TRUE(doc.IsObject());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string method = MethodName(c.method);
        for (char& ch : method) {
            // OpenAPI writes methods in lower case. The shift holds for the letters A to Z only:
            // 'P' is 80, and 80 - 65 + 97 gives 112, 'p'.
            ch = static_cast<char>(ch - 'A' + 'a');
        }
        const rapidjson::Value& op = doc["paths"]["/notes"][method.c_str()];
        EXPECT_STREQ(op["description"].GetString(), c.description);
        // Gathers every answer in the 200 range, so that comparing the whole list also catches a
        // stray 200 beside a declared 201 or 204. Other answers are passed over.
        std::vector<std::string> successes;
        for (const auto& response : op["responses"].GetObject()) {
            if (response.name.GetString()[0] == '2') {
                successes.emplace_back(response.name.GetString());
            }
        }
        EXPECT_EQ(successes, std::vector<std::string>{c.status});
        const rapidjson::Value& answer = op["responses"][c.status];
        // An answer with status 204 has no body, so it must not have a "content" member at all,
        // not even an empty one.
        EXPECT_EQ(answer.HasMember("content"), c.schema);
        if (c.schema) {
            EXPECT_STREQ(answer["content"]["application/json"]["schema"]["$ref"].GetString(),
                         "#/components/schemas/Note");
        }
    }
}

}  // namespace
}  // namespace Zarn::KelHost
