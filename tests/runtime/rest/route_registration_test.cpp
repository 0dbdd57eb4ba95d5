#include "runtime/rest/route_registration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/abi/argument_location.h"
#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"
#include "runtime/rest/compiled_route.h"

namespace Zarn::Runtime {
namespace {

// The fixture registers this structure with both members, which is what lets a handler's vector of
// items become a collection of structures.
struct Item {
    std::string id;
    std::string text;
};

// Stands in for a plug-in object with member handlers.
class FakePlugin {
public:
    // Records the id before deciding, so a failing call leaves a trace as well. The id "missing"
    // takes the failure branch with status 404; other ids succeed with 201, which differs from the
    // 0 a call carries when no status was set.
    CallResult Accept(const std::string& id) {
        received.push_back(id);
        CallResult call;
        if (id == "missing") {
            call.Fail("No item " + id, 404);
        } else {
            call.result.GetValue().SetString("accepted " + id);
            call.status = 201;
        }
        return call;
    }
    // Takes its parameter by value where Accept takes a const reference, so both forms pass
    // through the member-handler path. It sets nothing on the result, and a default CallResult
    // counts as success.
    CallResult Decline(std::string id) {
        received.push_back("declined " + id);
        return CallResult{};
    }

    // One entry per handler call, in call order; empty means that no handler ran.
    std::vector<std::string> received;
};

class RouteRegistrationTest : public ::testing::Test {
protected:
    // Runs before the test body, so the structure is already known when a route with Item in its
    // return type is added.
    RouteRegistrationTest() {
        RegisterStruct<Item>(registry_, "PrefixItem")
            .Member("id", &Item::id)
            .Member("text", &Item::text);
    }

    // Runs a route's invoker the way a request does.
    CallResult Call(const RouteInfo& route, std::vector<Value> arguments) {
        CallResult call;
        // Invoke runs only if Prepare left the call in order, but Release runs in both cases with
        // whatever Prepare returned, even null. Both steps get the same handle.
        void* block = route.invoker->Prepare(call, arguments, 7);
        if (call.Ok()) {
            route.invoker->Invoke(call, block, 7);
        }
        route.invoker->Release(block);
        return call;
    }

    // Must stay declared before routes_, whose initializer takes a reference to it; the reverse
    // order of destruction then ends the table first.
    BindingRegistry registry_;
    RouteTable routes_{registry_};
    const std::vector<std::string> tags_{"kel-license-agreement", "zclient"};
    FakePlugin plugin_;
};

TEST_F(RouteRegistrationTest, GetRouteRegistersFunctionAndRoute) {
    std::vector<Item> items{{"1", "one"}, {"2", "two"}};
    // The handler captures the list by reference and reads it on each call, so the change made
    // further down is visible through the same route.
    RouteBuilder builder =
        AddGetRoute(routes_, tags_, "/kel-license-agreement/v1/items/", [&] { return items; });
    ASSERT_FALSE(builder.Inert());

    // The name is built from method and path: "/kel-license-agreement/v1/items/" gives "Get" plus
    // "KelLicenseAgreementV1Items", with the separators dropped and each word capitalised.
    const BindingFunctionInfo* function = registry_.FindFunction("GetKelLicenseAgreementV1Items");
    ASSERT_NE(function, nullptr);
    EXPECT_EQ(&builder.Function(), function);
    EXPECT_TRUE(function->arguments.empty());
    EXPECT_EQ(function->tags, tags_);
    // The return type has two levels: the outer code says vector, the element code says structure,
    // and the type pointer leads to the record of the element.
    EXPECT_EQ(function->returnType.code, BindingTypeCode::Vector);
    EXPECT_EQ(function->returnType.elementCode, BindingTypeCode::Struct);
    EXPECT_EQ(function->returnType.type, registry_.FindTypeByName("PrefixItem"));

    const RouteInfo* route = routes_.Find(function);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(builder.Route(), route);
    EXPECT_EQ(route->pathTemplate, "/kel-license-agreement/v1/items");
    EXPECT_EQ(route->method, HttpMethod::Get);
    EXPECT_TRUE(route->customMethodName.empty());
    EXPECT_TRUE(route->argumentLocations.empty());
    // The void kind does not mean that there is no answer: the converted list travels in the
    // call's result value.
    EXPECT_EQ(route->invoker->ResultKind().id, kVoidTypeIdValue);

    // The answer becomes a list of structures.
    CallResult call = Call(*route, {});
    ASSERT_TRUE(call.Ok()) << call.ErrorText();
    // A handler that returns plain data sets no status, so it stays 0.
    EXPECT_EQ(call.status, 0u);
    const Value& list = call.result.GetValue();
    ASSERT_EQ(list.Kind(), ValueKind::Collection);
    ASSERT_EQ(list.Size(), 2u);
    EXPECT_EQ(list.GetElement(0).FindMember("id").GetString(), "1");
    EXPECT_EQ(list.GetElement(1).FindMember("text").GetString(), "two");

    // An empty vector still has to convert to a collection of size 0, not to a missing value.
    items.clear();
    call = Call(*route, {});
    ASSERT_TRUE(call.Ok());
    EXPECT_EQ(call.result.GetValue().Kind(), ValueKind::Collection);
    EXPECT_EQ(call.result.GetValue().Size(), 0u);
}

// No test registers this structure, so there is no record to convert it by.
struct Unregistered {
    int x = 0;
};

TEST_F(RouteRegistrationTest, GetRouteFailsOnAnElementThatDoesNotConvert) {
    // Adding the route works although the element type is unknown; the error appears only when a
    // call converts the answer. The vector holds two elements so that there is something to
    // convert.
    RouteBuilder builder =
        AddGetRoute(routes_, tags_, "/bad", [] { return std::vector<Unregistered>(2); });
    const CallResult call = Call(*builder.Route(), {});
    EXPECT_FALSE(call.Ok());
    EXPECT_EQ(call.ErrorText(),
              "Couldn't convert native value because it's an unregistered structure.");
}

TEST_F(RouteRegistrationTest, PostRouteTakesThePathParameter) {
    RouteBuilder builder =
        AddPostRoute(routes_, tags_, "/kel-license-agreement/v1/items/{id}/accept", plugin_,
                     &FakePlugin::Accept);
    // Gives the handler's one argument its name and marks it as coming from the path. Its string
    // type was already taken from the handler's signature.
    builder.AddPathParameter("id", "");
    ASSERT_FALSE(builder.Inert());

    // A capture adds "By" and its name, so "items/{id}/accept" ends up as "ItemsByIdAccept".
    const BindingFunctionInfo* function =
        registry_.FindFunction("PostKelLicenseAgreementV1ItemsByIdAccept");
    ASSERT_NE(function, nullptr);
    ASSERT_EQ(function->arguments.size(), 1u);
    EXPECT_EQ(function->arguments[0].name, "id");
    EXPECT_EQ(function->arguments[0].description, "");
    EXPECT_EQ(function->arguments[0].type.code, BindingTypeCode::String);
    EXPECT_FALSE(function->arguments[0].optional);
    EXPECT_TRUE(function->arguments[0].exposedType.IsNone());
    EXPECT_EQ(function->tags, tags_);

    const RouteInfo* route = routes_.Find(function);
    ASSERT_NE(route, nullptr);
    EXPECT_EQ(route->method, HttpMethod::Post);
    EXPECT_EQ(route->pathTemplate, "/kel-license-agreement/v1/items/{id}/accept");
    EXPECT_EQ(route->argumentLocations, std::vector<ArgumentLocation>{ArgumentLocation::Path});

    Value id;
    id.SetString("42");
    CallResult call = Call(*route, {id});
    ASSERT_TRUE(call.Ok()) << call.ErrorText();
    EXPECT_EQ(call.status, 201u);
    EXPECT_EQ(call.result.GetValue().GetString(), "accepted 42");

    Value missing;
    missing.SetString("missing");
    call = Call(*route, {missing});
    EXPECT_FALSE(call.Ok());
    EXPECT_EQ(call.ErrorText(), "No item missing");
    EXPECT_EQ(call.status, 404u);
    // Both ids arrive at the fixture's own object, which shows that the route calls the plug-in it
    // was given and not a copy.
    EXPECT_EQ(plugin_.received, (std::vector<std::string>{"42", "missing"}));
}

TEST_F(RouteRegistrationTest, PostRouteDoesNotCallTheHandlerWhenTheArgumentDoesNotConvert) {
    RouteBuilder builder = AddPostRoute(routes_, tags_, "/x/{id}", plugin_, &FakePlugin::Decline);
    builder.AddPathParameter("id", "");
    // A collection cannot become a string, so Prepare fails the call and the helper skips Invoke.
    // The empty list below proves that the handler was not reached.
    Value notText;
    notText.MakeCollection();
    notText.Append().SetSigned(1);
    const CallResult call = Call(*builder.Route(), {notText});
    EXPECT_FALSE(call.Ok());
    EXPECT_FALSE(call.ErrorText().empty());
    EXPECT_TRUE(plugin_.received.empty());

    // A by-value parameter works the same way.
    Value id;
    id.SetString("9");
    EXPECT_TRUE(Call(*builder.Route(), {id}).Ok());
    EXPECT_EQ(plugin_.received, (std::vector<std::string>{"declined 9"}));
}

TEST_F(RouteRegistrationTest, SecondRegistrationOfANameIsInert) {
    // Captured by reference, these counters tell which of the two handlers the surviving route
    // runs.
    int firstCalls = 0;
    int secondCalls = 0;
    RouteBuilder first = AddGetRoute(routes_, tags_, "/a", [&] {
        ++firstCalls;
        return std::vector<Item>{};
    });
    // Same function name, different template spelling and handler.
    RouteBuilder second = AddGetRoute(routes_, {}, "/a/", [&] {
        ++secondCalls;
        return std::vector<Item>{};
    });
    // An inert builder still leads to the route that was there first, so its setters can be
    // chained as usual but must change nothing. The second call also passes an empty tag list,
    // which must not replace the first one's tags.
    EXPECT_TRUE(second.Inert());
    EXPECT_EQ(second.Route(), first.Route());
    second.SetPath("/changed").SetMethod(HttpMethod::Put).AddPathParameter("id", "d");

    const RouteInfo& route = *first.Route();
    EXPECT_EQ(route.pathTemplate, "/a");
    EXPECT_EQ(route.method, HttpMethod::Get);
    EXPECT_TRUE(route.argumentLocations.empty());
    EXPECT_TRUE(first.Function().arguments.empty());
    EXPECT_EQ(first.Function().tags, tags_);
    EXPECT_EQ(routes_.Size(), 1u);

    (void)Call(route, {});
    EXPECT_EQ(firstCalls, 1);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(RouteRegistrationTest, SetPathDropsOneTrailingSlash) {
    struct PathCase {
        const char* given;
        const char* stored;
    };
    // At most one slash goes, so "/a//" keeps one and becomes "/a/". A lone "/" stays, while "//"
    // shrinks to "/".
    const PathCase cases[] = {
        {"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"/", "/"},  {"//", "/"},
        {"/a//", "/a/"},   {"", ""},         {"a/", "a"}, {"/{id}/", "/{id}"},
    };
    // One builder serves all cases, because SetPath replaces the whole stored path and nothing
    // carries over.
    RouteBuilder builder = AddGetRoute(routes_, tags_, "/p", [] { return std::vector<Item>{}; });
    for (const PathCase& c : cases) {
        builder.SetPath(c.given);
        EXPECT_EQ(builder.Route()->pathTemplate, c.stored) << c.given;
    }
}

TEST_F(RouteRegistrationTest, SetMethodEmptiesTheCustomName) {
    RouteBuilder builder = AddGetRoute(routes_, tags_, "/p", [] { return std::vector<Item>{}; });
    // Puts the record into the custom state by hand. A custom name left behind after switching to
    // a standard method would contradict that method.
    builder.Route()->method = HttpMethod::Custom;
    builder.Route()->customMethodName = "PURGE";
    builder.SetMethod(HttpMethod::Delete);
    EXPECT_EQ(builder.Route()->method, HttpMethod::Delete);
    EXPECT_TRUE(builder.Route()->customMethodName.empty());
}

TEST_F(RouteRegistrationTest, PathParametersFillArgumentsInOrder) {
    // The template has three captures and the definition no arguments. Two AddPathParameter calls
    // give two arguments: the count follows the calls, not the template. The null invoker is fine
    // because the route is never run.
    const RouteDefinition definition{HttpMethod::Get, "/{a}/{b}/{c}", {}, {}};
    RouteBuilder builder = RegisterRoute(routes_, definition, tags_, nullptr);
    ASSERT_FALSE(builder.Inert());
    const BindingTypeRef exposed{BindingTypeCode::Int32, BindingTypeCode::None, nullptr};
    builder.AddPathParameter("a", "first").AddPathParameter("b", "second", exposed);

    const RouteInfo& route = *builder.Route();
    EXPECT_EQ(route.argumentLocations,
              (std::vector<ArgumentLocation>{ArgumentLocation::Path, ArgumentLocation::Path}));
    const BindingFunctionInfo& function = builder.Function();
    ASSERT_EQ(function.arguments.size(), 2u);
    EXPECT_EQ(function.arguments[0].name, "a");
    EXPECT_EQ(function.arguments[0].description, "first");
    EXPECT_TRUE(function.arguments[0].exposedType.IsNone());
    EXPECT_EQ(function.arguments[1].name, "b");
    EXPECT_EQ(function.arguments[1].exposedType.code, BindingTypeCode::Int32);
}

TEST_F(RouteRegistrationTest, LocationsStartAsAnyForEveryArgument) {
    // Here the definition already brings two arguments, so AddPathParameter fills the first one in
    // place instead of appending a third.
    const RouteDefinition definition{
        HttpMethod::Post,
        "/x",
        {BindingTypeRefOf<std::string>(registry_), BindingTypeRefOf<std::string>(registry_)},
        {}};
    RouteBuilder builder = RegisterRoute(routes_, definition, tags_, nullptr);
    EXPECT_EQ(builder.Route()->argumentLocations,
              (std::vector<ArgumentLocation>{ArgumentLocation::Any, ArgumentLocation::Any}));
    builder.AddPathParameter("first", "");
    EXPECT_EQ(builder.Route()->argumentLocations,
              (std::vector<ArgumentLocation>{ArgumentLocation::Path, ArgumentLocation::Any}));
}

TEST_F(RouteRegistrationTest, CompiledRoutesUseTheFunctionNameWithoutATemplate) {
    RouteBuilder builder = AddPostRoute(routes_, tags_, "/x/{id}", plugin_, &FakePlugin::Accept);
    const RouteInfo& route = *builder.Route();
    const CompiledRoute withTemplate = CompileRoute(route);
    EXPECT_FALSE(withTemplate.literal);
    EXPECT_EQ(withTemplate.function, &builder.Function());
    EXPECT_EQ(withTemplate.route, &route);

    // With no template the route is reached by its function name. That name was fixed at
    // registration from "/x/{id}" and does not follow the new path.
    builder.SetPath("");
    const CompiledRoute byName = CompileRoute(route);
    EXPECT_TRUE(byName.literal);
    EXPECT_EQ(byName.literalPath, "PostXById");
}

}  // namespace
}  // namespace Zarn::Runtime
