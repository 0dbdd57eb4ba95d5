/*
 * Checks how a request's method and path select one function of an API model. The first test takes
 * path templates alone, the second looks requests up in a small model, and the third asks whether
 * two routes could both claim one request. Route builds the entries; their handler is not called
 * here, it only has to be non-null.
 */
#include "tools/kel-host/http/route_match.h"

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

void Dummy(Runtime::HostResponse*, const Runtime::HostRequest*) {}

FunctionModel Route(const char* name, HttpMethod method, const char* path) {
    FunctionModel f;
    f.name = name;
    f.method = method;
    f.pathTemplate = path;
    f.handleRequest = &Dummy;
    return f;
}

// {id} stands for exactly one non-empty segment, so /a//accept and /a/7/8/accept both fail.
// {+rest} takes several segments, such as b/c, but needs at least one, which /a does not leave it.
// A trailing slash counts as a difference.
TEST(RouteMatch, TemplatesMatchWholeSegments) {
    struct Case {
        const char* pathTemplate;
        const char* path;
        bool matches;
    };
    const Case cases[] = {
        {"/a/v1/agreements", "/a/v1/agreements", true},
        {"/a/v1/agreements", "/a/v1/agreements/", false},
        {"/a/v1/agreements", "/a/v1/agreement", false},
        {"/a/{id}/accept", "/a/7/accept", true},
        {"/a/{id}/accept", "/a//accept", false},
        {"/a/{id}/accept", "/a/7/8/accept", false},
        {"/a/{id}/accept", "/a/7", false},
        {"/a/{+rest}", "/a/b/c", true},
        {"/a/{+rest}", "/a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchPathTemplate(c.pathTemplate, c.path), c.matches)
            << c.pathTemplate << " " << c.path;
    }
}

TEST(RouteMatch, MethodAndLiteralSegmentsChooseTheRoute) {
    ApiModel api;
    api.functions.push_back(Route("GetList", HttpMethod::Get, "/p/v1/agreements"));
    api.functions.push_back(Route("PostAccept", HttpMethod::Post, "/p/v1/agreements/{id}/accept"));
    // This template and the one before it both fit /p/v1/agreements/3/accept; the table expects
    // PostAccept there and PostAny for decline.
    api.functions.push_back(Route("PostAny", HttpMethod::Post, "/p/v1/agreements/{id}/{verb}"));
    // None marks a route that is not tied to a method, so DELETE /p/ping finds it.
    api.functions.push_back(Route("AnyPing", HttpMethod::None, "/p/ping"));
    FunctionModel custom = Route("Purge", HttpMethod::Custom, "/p/cache");
    custom.customMethod = "PURGE";
    api.functions.push_back(custom);
    // A function without a handler must not be chosen, although its method and path fit GET
    // /p/none.
    FunctionModel unroutable = Route("NoHandler", HttpMethod::Get, "/p/none");
    unroutable.handleRequest = nullptr;
    api.functions.push_back(unroutable);

    struct Case {
        const char* method;
        const char* path;
        const char* expected;  // null: no route
    };
    const Case cases[] = {
        {"GET", "/p/v1/agreements", "GetList"},
        {"POST", "/p/v1/agreements", nullptr},
        {"POST", "/p/v1/agreements/3/accept", "PostAccept"},
        {"POST", "/p/v1/agreements/3/decline", "PostAny"},
        {"GET", "/p/v1/agreements/3/accept", nullptr},
        {"DELETE", "/p/ping", "AnyPing"},
        {"PURGE", "/p/cache", "Purge"},
        {"GET", "/p/cache", nullptr},
        {"GET", "/p/none", nullptr},
    };
    for (const Case& c : cases) {
        const FunctionModel* found = FindRoute(api, c.method, c.path);
        if (c.expected == nullptr) {
            EXPECT_EQ(found, nullptr) << c.method << " " << c.path;
        } else {
            ASSERT_NE(found, nullptr) << c.method << " " << c.path;
            EXPECT_EQ(found->name, c.expected);
        }
    }
}

// Overlap means that some request fits both routes: /x/{v}/items and /x/v1/{what} are written
// differently, yet /x/v1/items satisfies both. Get and Post exclude each other, None and Post do
// not, and two empty templates do not overlap although they are equal.
TEST(RouteMatch, RoutesOverlapWhenOneRequestCouldMatchBoth) {
    struct Case {
        FunctionModel first;
        FunctionModel second;
        bool overlap;
    };
    using enum HttpMethod;
    const Case cases[] = {
        {Route("a", Get, "/x/v1/items"), Route("b", Get, "/x/v1/items"), true},
        {Route("a", Get, "/x/v1/items"), Route("b", Post, "/x/v1/items"), false},
        {Route("a", None, "/x/v1/items"), Route("b", Post, "/x/v1/items"), true},
        {Route("a", Get, "/x/v1/{id}"), Route("b", Get, "/x/v1/items"), true},
        {Route("a", Get, "/x/{v}/items"), Route("b", Get, "/x/v1/{what}"), true},
        {Route("a", Get, "/x/v1/{id}"), Route("b", Get, "/x/v1/items/7"), false},
        {Route("a", Get, "/x/{+rest}"), Route("b", Get, "/x/v1/items/7"), true},
        {Route("a", Get, "/x/{+rest}"), Route("b", Get, "/x"), false},
        {Route("a", Get, "/x/v1/items"), Route("b", Get, "/y/v1/items"), false},
        {Route("a", Get, ""), Route("b", Get, ""), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RoutesOverlap(c.first, c.second), c.overlap)
            << c.first.pathTemplate << " / " << c.second.pathTemplate;
        // Asks again with the routes swapped, since the answer must not depend on their order.
        EXPECT_EQ(RoutesOverlap(c.second, c.first), c.overlap)
            << c.second.pathTemplate << " / " << c.first.pathTemplate;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
