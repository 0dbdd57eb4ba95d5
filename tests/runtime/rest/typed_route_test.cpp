// The typed calling form through the host's entry: methods, native path
// arguments, bodies by content type, query and header arguments, optional
// arguments, answers and statuses, and what the description carries.
#include "runtime/rest/typed_route_registration.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "runtime/abi/success_status.h"
#include "runtime/binding/native_registration.h"
#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/response_writer.h"
#include "support/test_value.h"
#include "support/unaligned.h"
#include "test_routes.h"

namespace Zarn::Runtime {
namespace {

using RestTesting::RequestBuilder;
using RestTesting::TestRoutes;
using TestSupport::Copy;
using TestSupport::TestValue;

// No enumerator is 0. Tests that print the number show Red as 1 and Green as 2.
enum class Colour : std::int32_t { Red = 1, Green = 2 };

struct Note {
    std::int64_t id = 0;
    std::string text;
    Colour colour = Colour::Red;
};

// The input counterpart of Note: it has no id, since the handler supplies that in its answer.
struct NewNote {
    std::string text;
    Colour colour = Colour::Red;
};

// GoogleTest makes a new fixture for each test, so every test starts with its own registry holding
// just these three types. That is why several tests can register a route for the same method and
// path without meeting each other's functions.
class TypedRouteTest : public ::testing::Test {
protected:
    TypedRouteTest() {
        // Both structures below have a Colour member, so the enumeration is registered ahead of
        // them.
        RegisterEnum<Colour>(registry(), "TestColour")
            .Enumerator("Red", Colour::Red)
            .Enumerator("Green", Colour::Green);
        RegisterStruct<Note>(registry(), "TestNote")
            .Member("id", &Note::id)
            .Member("text", &Note::text)
            .Member("colour", &Note::colour);
        // Only text is marked as required; the body failure test relies on a body without it being
        // refused.
        RegisterStruct<NewNote>(registry(), "TestNewNote")
            .Member("text", &NewNote::text, {.flags = kBindingFieldRequired})
            .Member("colour", &NewNote::colour);
    }

    BindingRegistry& registry() { return routes_.Registry(); }
    RouteTable& table() { return routes_.Routes(); }

    // Uses EXPECT because the ASSERT macros work only in functions returning void. An unknown name
    // therefore fails the test but still returns null to the caller.
    const RouteContext* Context(std::string_view name) {
        const RouteContext* context = table().FindContext(name);
        EXPECT_NE(context, nullptr) << name;
        return context;
    }

    // One request to the function `name`; the response stays for checks.
    const HostResponse& Send(std::string_view name, RequestBuilder& request) {
        // All requests of a test share response_, so the old answer is released before it is
        // overwritten. A reference returned by an earlier Send shows the new answer afterwards;
        // finish checking one response before sending the next request.
        ReleaseResponse(&response_);
        // The context selects the function by name, but the method and path in the request still
        // have to fit its route. The caller's builder owns the storage that the request points to
        // and outlives this call.
        HandleRequest(&response_, &request.Context(Context(name)).Build());
        return response_;
    }

    // Gives a missing error text a visible form, because a std::string must not be built from a
    // null pointer.
    static std::string ErrorOf(const HostResponse& response) {
        return response.errorText == nullptr ? std::string("<none>")
                                             : std::string(response.errorText);
    }

    // Send releases only the response before its own, so the last one is left for this step.
    // GoogleTest runs it even when an ASSERT ended the test early.
    void TearDown() override { ReleaseResponse(&response_); }

    TestRoutes routes_;
    const std::vector<std::string> tags_{"Plugins", "Plugin test"};
    HostResponse response_{};
};

TEST_F(TypedRouteTest, EveryMethodHasItsFormAndOnlyItsMethodReachesIt) {
    struct Case {
        HttpMethod method;
        const char* function;
    };
    // The function names are not passed to AddRoute, which forms them from method and path: Delete
    // with "/items" becomes "DeleteItems".
    const std::vector<Case> cases{
        {HttpMethod::Delete, "DeleteItems"}, {HttpMethod::Get, "GetItems"},
        {HttpMethod::Head, "HeadItems"},     {HttpMethod::Options, "OptionsItems"},
        {HttpMethod::Patch, "PatchItems"},   {HttpMethod::Post, "PostItems"},
        {HttpMethod::Put, "PutItems"},
    };
    std::vector<HttpMethod> called;
    for (const Case& c : cases) {
        // The method is captured by value, so each handler reports the one it was registered for,
        // while all of them write to the same list.
        AddRoute(table(), tags_, {c.method, "/items"}, [&called, method = c.method] {
            called.push_back(method);
            return RouteAnswer<void>();
        });
    }
    // Requests start only after all the routes exist. They share one path, so nothing but the
    // method and the function's context tells them apart.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.function);
        const BindingFunctionInfo* function = registry().FindFunction(c.function);
        ASSERT_NE(function, nullptr);
        EXPECT_EQ(function->tags, tags_);
        called.clear();
        RequestBuilder request;
        request.Method(c.method).Path("/items");
        EXPECT_EQ(Copy(Send(c.function, request).failed), 0) << ErrorOf(response_);
        // Comparing the whole list also proves that the handler ran exactly once and that no other
        // handler ran.
        EXPECT_EQ(called, std::vector<HttpMethod>{c.method});

        // Always differs from the method under test: Get is tried with Put, and every other method
        // with Get. Both have a route of their own on this path, yet the request is refused
        // because its context belongs to another function.
        const HttpMethod other = c.method == HttpMethod::Get ? HttpMethod::Put : HttpMethod::Get;
        RequestBuilder wrong;
        wrong.Method(other).Path("/items");
        EXPECT_EQ(ErrorOf(Send(c.function, wrong)), "Invalid function");
        // A request that does not fit the route gets a status, unlike a failed argument
        // conversion, which the later tests see with status 0.
        EXPECT_EQ(Copy(response_.status), 404u);
    }
}

TEST_F(TypedRouteTest, PathArgumentsConvertToTheHandlersNativeTypes) {
    std::vector<std::string> seen;
    AddRoute(
        table(), tags_, {HttpMethod::Get, "/items/{id}/{colour}"},
        [&seen](std::int32_t id, Colour colour) {
            // Records the enumerator's number, so "/items/7/Green" is seen as "7/2".
            seen.push_back(std::to_string(id) + "/" + std::to_string(static_cast<int>(colour)));
            return RouteAnswer<void>();
        },
        PathArgument<std::int32_t>("id"), PathArgument<Colour>("colour"));
    struct Case {
        const char* path;
        const char* error;  // null: the handler runs
        const char* seen;
    };
    // The rows separate the kinds of failure. 0x10 is read as hexadecimal and gives 16, while 7x
    // is malformed as a whole. 4294967296 is a well-formed number that does not fit 32 bits, so it
    // is out of range. The empty segment in "/items//Red" matches the route but counts as a
    // missing value, not as a bad number.
    const std::vector<Case> cases{
        {"/items/7/Green", nullptr, "7/2"},
        {"/items/-12/Red", nullptr, "-12/1"},
        {"/items/0x10/Red", nullptr, "16/1"},
        {"/items/7/Green?", nullptr, "7/2"},  // the query is not part of the last capture
        {"/items/abc/Red", "Value abc for 'id' of type int32 is in an incorrect format", nullptr},
        {"/items/7x/Red", "Value 7x for 'id' of type int32 is in an incorrect format", nullptr},
        {"/items/4294967296/Red", "Value 4294967296 for 'id' of type int32 is out of range",
         nullptr},
        {"/items//Red", "Expected value for argument 'id'.", nullptr},
        {"/items/7/Blue", "Blue is not a valid TestColour enumeration value for 'colour'.",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        seen.clear();
        RequestBuilder request;
        request.Method(HttpMethod::Get).Path(c.path);
        // Each placeholder adds "By" and its name to the function name, so Get with
        // "/items/{id}/{colour}" becomes "GetItemsByIdByColour".
        const HostResponse& response = Send("GetItemsByIdByColour", request);
        // In failing rows seen is null and must not be turned into a std::string, so it is read
        // only on this branch.
        if (c.error == nullptr) {
            EXPECT_EQ(Copy(response.failed), 0) << ErrorOf(response);
            EXPECT_EQ(seen, std::vector<std::string>{c.seen});
        } else {
            EXPECT_EQ(ErrorOf(response), c.error);
            EXPECT_EQ(Copy(response.status), 0u);
            EXPECT_TRUE(seen.empty());
        }
    }
}

TEST_F(TypedRouteTest, BodiesBindToRegisteredStructuresArraysAndScalarsByContentType) {
    std::vector<NewNote> notes;
    std::vector<std::int64_t> sums;
    AddRoute(
        table(), tags_, {HttpMethod::Post, "/notes", 201},
        [&notes](const NewNote& note) {
            notes.push_back(note);
            // Echoes the input under a fixed id, so one request checks both the binding of the
            // body and the writing of the structure.
            return RouteAnswer<Note>(Note{1, note.text, note.colour});
        },
        BodyArgument<NewNote>("note"));
    AddRoute(
        table(), tags_, {HttpMethod::Put, "/sum"},
        [&sums](const std::vector<std::int64_t>& values) {
            std::int64_t sum = 0;
            for (std::int64_t v : values) {
                sum += v;
            }
            sums.push_back(sum);
            // A handler may return a bare value in place of a RouteAnswer.
            return sum;
        },
        BodyArgument<std::vector<std::int64_t>>("values"));
    AddRoute(
        table(), tags_, {HttpMethod::Patch, "/double"}, [](double x) { return 2 * x; },
        BodyArgument<double>("x"));

    // The c of "colour" is written as \x63 because a hex escape takes in every hex digit after it;
    // a plain c would be read as part of \xa6. The letters following the other escapes are not hex
    // digits.
    const char msgpackBytes[] = "\x82\xa4text\xa2hi\xa6\x63olour\xa5Green";
    // The length is given explicitly, and the 1 taken off is the terminating zero that the literal
    // adds, which is not part of the message.
    const std::string msgpack(msgpackBytes, sizeof msgpackBytes - 1);
    struct Case {
        const char* what;
        const char* contentType;
        std::string body;
    };
    // All three bodies carry the same text and colour, so one set of checks serves them. The JSON
    // row also shows that a charset parameter after the content type and an unknown member are
    // accepted.
    const std::vector<Case> cases{
        {"JSON", "application/json; charset=utf-8",
         R"({"text": "hi", "colour": "Green", "unknown": 1})"},
        {"MessagePack", "application/x-msgpack", msgpack},
        {"YAML", "application/x-yaml", "text: hi\ncolour: Green\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        notes.clear();
        RequestBuilder request;
        request.Method(HttpMethod::Post).Path("/notes").Body(c.contentType, c.body);
        const HostResponse& response = Send("PostNotes", request);
        ASSERT_EQ(Copy(response.failed), 0) << ErrorOf(response);
        EXPECT_EQ(Copy(response.status), 201u);
        // Has to stop the test on failure, since the next lines read notes[0].
        ASSERT_EQ(notes.size(), 1u);
        EXPECT_EQ(notes[0].text, "hi");
        EXPECT_EQ(notes[0].colour, Colour::Green);
        const TestValue answer = TestValue::CopyOf(response.result);
        EXPECT_EQ(answer["id"], TestValue::Signed(1));
        EXPECT_EQ(answer["text"], TestValue::String("hi"));
        // The enumeration is answered by its registered name, not by its number 2.
        EXPECT_EQ(answer["colour"], TestValue::String("Green"));
    }

    RequestBuilder array;
    // The whole body is the single argument: the array binds to the vector, and 1 + 2 + 39 gives
    // the 42 expected below.
    array.Method(HttpMethod::Put).Path("/sum").Body("application/json", "[1, 2, 39]");
    const HostResponse& summed = Send("PutSum", array);
    ASSERT_EQ(Copy(summed.failed), 0) << ErrorOf(summed);
    EXPECT_EQ(TestValue::CopyOf(summed.result), TestValue::Signed(42));
    // This route declares no status, so a successful answer leaves 0, where the "/notes" route
    // above gave its declared 201.
    EXPECT_EQ(Copy(summed.status), 0u);

    RequestBuilder scalar;
    // A bare YAML scalar is a complete body for a double argument; 2 * 1.5 gives 3.0. The answer
    // overwrites the one that summed refers to, which has been checked by now.
    scalar.Method(HttpMethod::Patch).Path("/double").Body("application/x-yaml", "1.5");
    const HostResponse& doubled = Send("PatchDouble", scalar);
    ASSERT_EQ(Copy(doubled.failed), 0) << ErrorOf(doubled);
    EXPECT_EQ(TestValue::CopyOf(doubled.result), TestValue::Float(3.0));
}

TEST_F(TypedRouteTest, BodyFailuresAnswerTheirMessagesAndSkipTheHandler) {
    // Shared by both handlers and never reset, so the single check at the end covers every request
    // of this test.
    int calls = 0;
    AddRoute(
        table(), tags_, {HttpMethod::Post, "/notes", 201},
        [&calls](const NewNote&) {
            ++calls;
            return RouteAnswer<void>();
        },
        BodyArgument<NewNote>("note"));
    AddRoute(
        table(), tags_, {HttpMethod::Put, "/sum"},
        [&calls](const std::vector<std::int64_t>&) {
            ++calls;
            return RouteAnswer<void>();
        },
        BodyArgument<std::vector<std::int64_t>>("values"));
    struct Case {
        const char* function;
        const char* path;
        const char* contentType;  // null: no body
        const char* body;
        const char* error;
    };
    // A request without a body reports the missing argument, while a body of an unsupported type
    // reports the type. The remaining rows parse as JSON and fail in binding: a required field is
    // absent, an enumerator is unknown, the shape is wrong, or one element of the array does not
    // convert.
    const std::vector<Case> cases{
        {"PostNotes", "/notes", nullptr, "", "A value for 'note' is required."},
        {"PostNotes", "/notes", "text/plain", "hi", "Unsupported body content type"},
        {"PostNotes", "/notes", "application/json", R"({"colour": "Red"})",
         "Couldn't assign value to 'note' of type TestNewNote because the input structure "
         "doesn't have required field 'text'."},
        {"PostNotes", "/notes", "application/json", R"({"text": "a", "colour": "Blue"})",
         "Blue is not a valid TestColour enumeration value for 'colour'."},
        {"PostNotes", "/notes", "application/json", "[1]",
         "Couldn't assign value to 'note' of type TestNewNote because the input not a "
         "structure."},
        {"PutSum", "/sum", "application/json", R"({"a": 1})",
         "Couldn't assign value to 'values' of type vector because the input not a collection."},
        {"PutSum", "/sum", "application/json", R"([1, "x"])",
         "Value x for 'values' of type int64 is in an incorrect format"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.function) + " " + c.body);
        RequestBuilder request;
        // Chooses the method by the first letter after the slash: "/notes" is sent with Post and
        // anything else with Put. A row with a new path has to fit this rule.
        request.Method(c.path[1] == 'n' ? HttpMethod::Post : HttpMethod::Put).Path(c.path);
        if (c.contentType != nullptr) {
            request.Body(c.contentType, c.body);
        }
        const HostResponse& response = Send(c.function, request);
        EXPECT_EQ(Copy(response.failed), 1);
        EXPECT_EQ(ErrorOf(response), c.error);
        // The "/notes" route declares 201, but the declared status is applied only to a successful
        // answer.
        EXPECT_EQ(Copy(response.status), 0u);
    }
    // A body the JSON reader rejects answers with the reader's own text.
    RequestBuilder broken;
    // The text stops after the colon, so the reader meets the end of the input where a value
    // should be. Only the word "offset" is looked for, which leaves the reader free in the rest of
    // its wording.
    broken.Method(HttpMethod::Post).Path("/notes").Body("application/json", "{\"text\": ");
    EXPECT_EQ(Copy(Send("PostNotes", broken).failed), 1);
    EXPECT_NE(ErrorOf(response_).find("offset"), std::string::npos) << ErrorOf(response_);
    EXPECT_EQ(calls, 0);
}

TEST_F(TypedRouteTest, QueryAndHeaderArgumentsBindByNameAndOptionalOnesMayBeAbsent) {
    struct Seen {
        std::optional<std::uint32_t> limit;
        std::string token;
        std::optional<bool> verbose;
    };
    std::vector<Seen> seen;
    // The type alone decides whether an argument may be absent: limit and verbose are
    // std::optional and may be, while token is a plain string and is required.
    AddRoute(
        table(), tags_, {HttpMethod::Get, "/search"},
        [&seen](std::optional<std::uint32_t> limit, const std::string& token,
                std::optional<bool> verbose) {
            seen.push_back({limit, token, verbose});
            return RouteAnswer<void>();
        },
        QueryArgument<std::optional<std::uint32_t>>("limit"),
        HeaderArgument<std::string>("x-token"), QueryArgument<std::optional<bool>>("verbose"));

    struct Case {
        const char* what;
        const char* path;
        const char* headerName;  // null: no header
        const char* error;       // null: the handler runs
        Seen expected;
    };
    // A flag named without a value, as in "?verbose", binds as true. Header names are compared
    // with case, so "X-Token" does not supply "x-token". A header argument given in the query is
    // refused for its location even though the header is sent too. -1 is a well-formed number but
    // lies below the range of uint32, hence the range error.
    const std::vector<Case> cases{
        {"all given", "/search?limit=5&verbose=true", "x-token", nullptr, {5u, "t", true}},
        {"optional ones absent", "/search", "x-token", nullptr, {std::nullopt, "t", std::nullopt}},
        {"flag named without a value",
         "/search?verbose",
         "x-token",
         nullptr,
         {std::nullopt, "t", true}},
        {"required header absent", "/search", nullptr, "A value for 'x-token' is required.", {}},
        {"header spelled otherwise",
         "/search",
         "X-Token",
         "A value for 'x-token' is required.",
         {}},
        {"header given in the query",
         "/search?x-token=t",
         "x-token",
         "Argument 'x-token' for 'GetSearch' was specified in an invalid location.",
         {}},
        {"bad number",
         "/search?limit=-1",
         "x-token",
         "Value -1 for 'limit' of type uint32 is out of range",
         {}},
        {"unknown name",
         "/search?page=2",
         "x-token",
         "Unknown argument 'page' for 'GetSearch'.",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        seen.clear();
        RequestBuilder request;
        request.Method(HttpMethod::Get).Path(c.path);
        if (c.headerName != nullptr) {
            request.Header(c.headerName, "t");
        }
        const HostResponse& response = Send("GetSearch", request);
        // Failing rows leave expected at its defaults, which are not compared; for them it matters
        // only that the handler did not run.
        if (c.error != nullptr) {
            EXPECT_EQ(ErrorOf(response), c.error);
            EXPECT_TRUE(seen.empty());
            continue;
        }
        ASSERT_EQ(Copy(response.failed), 0) << ErrorOf(response);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].limit, c.expected.limit);
        EXPECT_EQ(seen[0].token, c.expected.token);
        EXPECT_EQ(seen[0].verbose, c.expected.verbose);
    }
}

TEST_F(TypedRouteTest, AnswersCarryTheDeclaredStatusTheHandlersOwnOrTheFailure) {
    // Shared by the Delete requests below, so what the first one removes is gone for the second.
    std::vector<std::int64_t> known{3};
    AddRoute(
        table(), tags_, {HttpMethod::Delete, "/notes/{id}", 204},
        [&known](std::int64_t id) {
            for (auto it = known.begin(); it != known.end(); ++it) {
                if (*it == id) {
                    known.erase(it);
                    // erase invalidates the iterator, so the loop has to end here.
                    return RouteAnswer<void>();
                }
            }
            // A failure brings its own status, and 404 takes the place of the 204 declared for
            // success.
            return RouteAnswer<void>::Failure("No note " + std::to_string(id), 404);
        },
        PathArgument<std::int64_t>("id"));
    AddRoute(
        table(), tags_, {HttpMethod::Put, "/notes/{id}", 200},
        [](std::int64_t id) {
            // Covers both sources of a success status: id 1 sets 201 itself, overriding the
            // declared 200, and any other id falls back to that 200.
            return id == 1 ? RouteAnswer<Note>(Note{1, "made", Colour::Red}).WithStatus(201)
                           : RouteAnswer<Note>(Note{id, "kept", Colour::Red});
        },
        PathArgument<std::int64_t>("id"));
    struct Case {
        HttpMethod method;
        const char* path;
        const char* function;
        std::uint32_t status;
        const char* error;  // null: success
    };
    // The order matters. The first Delete finds note 3 and answers 204; the same request repeated
    // finds nothing and answers 404.
    const std::vector<Case> cases{
        {HttpMethod::Delete, "/notes/3", "DeleteNotesById", 204, nullptr},
        {HttpMethod::Delete, "/notes/3", "DeleteNotesById", 404, "No note 3"},
        {HttpMethod::Put, "/notes/1", "PutNotesById", 201, nullptr},
        {HttpMethod::Put, "/notes/2", "PutNotesById", 200, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        RequestBuilder request;
        request.Method(c.method).Path(c.path);
        const HostResponse& response = Send(c.function, request);
        EXPECT_EQ(Copy(response.status), c.status);
        if (c.error != nullptr) {
            EXPECT_EQ(ErrorOf(response), c.error);
        } else {
            EXPECT_EQ(Copy(response.failed), 0) << ErrorOf(response);
        }
    }
    EXPECT_TRUE(known.empty());
}

TEST_F(TypedRouteTest, TheDescriptionCarriesTypesLocationsOptionalityAndStatus) {
    AddRoute(
        table(), tags_, {HttpMethod::Post, "/notes/{id}", 201, "Creates a note."},
        [](std::int64_t, std::optional<std::string>, const NewNote&) {
            return RouteAnswer<Note>(Note{});
        },
        PathArgument<std::int64_t>("id", "The note's id"),
        HeaderArgument<std::optional<std::string>>("x-trace"), BodyArgument<NewNote>("note"));
    AddRoute(table(), tags_, {HttpMethod::Get, "/notes"}, [] { return std::vector<Note>{}; });

    const BindingFunctionInfo* created = registry().FindFunction("PostNotesById");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(created->description, "Creates a note.");
    // The declared status travels inside the function's help text and is read back from there.
    EXPECT_EQ(DeclaredSuccessStatus(created->help), 201u);
    EXPECT_EQ(created->returnType.code, BindingTypeCode::Struct);
    ASSERT_NE(created->returnType.type, nullptr);
    EXPECT_EQ(created->returnType.type->name, "TestNote");
    // Stops the test on a wrong count, because the loop below indexes the arguments up to 2.
    ASSERT_EQ(created->arguments.size(), 3u);
    struct Expected {
        const char* name;
        const char* description;
        BindingTypeCode code;
        bool optional;
        ArgumentLocation location;
    };
    // An optional argument keeps the code of the type it wraps: std::optional<std::string> is
    // described as String with the optional flag set.
    const Expected expected[] = {
        {"id", "The note's id", BindingTypeCode::Int64, false, ArgumentLocation::Path},
        {"x-trace", "", BindingTypeCode::String, true, ArgumentLocation::Header},
        {"note", "", BindingTypeCode::Struct, false, ArgumentLocation::Body},
    };
    // Locations belong to the route, not to the function's description, and are matched to the
    // arguments by index.
    const RouteInfo* route = table().Find(created);
    ASSERT_NE(route, nullptr);
    ASSERT_EQ(route->argumentLocations.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(created->arguments[i].name, expected[i].name);
        EXPECT_EQ(created->arguments[i].description, expected[i].description);
        EXPECT_EQ(created->arguments[i].type.code, expected[i].code);
        EXPECT_EQ(created->arguments[i].optional, expected[i].optional);
        EXPECT_EQ(route->argumentLocations[i], expected[i].location);
    }

    const BindingFunctionInfo* listed = registry().FindFunction("GetNotes");
    ASSERT_NE(listed, nullptr);
    // No status was declared for this route, so there is no status line in the help.
    EXPECT_EQ(listed->help, "");
    // A vector is described by two codes, its own and that of its elements.
    EXPECT_EQ(listed->returnType.code, BindingTypeCode::Vector);
    EXPECT_EQ(listed->returnType.elementCode, BindingTypeCode::Struct);

    // A second registration of the name keeps the first.
    const RouteBuilder again =
        AddRoute(table(), tags_, {HttpMethod::Post, "/notes/{id}", 204, "Other."},
                 [] { return RouteAnswer<void>(); });
    EXPECT_TRUE(again.Inert());
    // The pointer was taken before the second registration, which had another text and no
    // arguments. Finding the old text and all three arguments shows that nothing was overwritten.
    EXPECT_EQ(created->description, "Creates a note.");
    EXPECT_EQ(created->arguments.size(), 3u);
}

TEST(SuccessStatusHelp, DeclaresAndReadsBackOnlyWellFormedStatuses) {
    EXPECT_EQ(SuccessStatusHelp(201), "Success status: 201");
    // Numbers that cannot be an HTTP status, here 0 and 600, produce no text at all.
    EXPECT_EQ(SuccessStatusHelp(0), "");
    EXPECT_EQ(SuccessStatusHelp(600), "");
    struct Case {
        const char* help;
        std::uint32_t status;
    };
    // The status must be exactly three digits, ended by the end of the text or a line break:
    // "2010" and "20" have the wrong length, and "099" has the right length but is too small. The
    // prefix is compared with case, so a small s at the start is enough to miss it. Whatever does
    // not fit reads as 0, meaning that no status is declared.
    const Case cases[] = {
        {"Success status: 201", 201}, {"Success status: 204\nNothing to answer.", 204},
        {"Success status: 2010", 0},  {"Success status: 20", 0},
        {"Success status: 099", 0},   {"Success status: 2x1", 0},
        {"success status: 201", 0},   {"", 0},
        {"Lists the notes.", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeclaredSuccessStatus(c.help), c.status) << c.help;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
