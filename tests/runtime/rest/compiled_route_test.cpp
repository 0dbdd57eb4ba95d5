/*
 * Compiles route templates and matches request paths against them, collecting the decoded captures
 * in a map. A template without braces is compared byte for byte; one with an opening brace becomes
 * a pattern that has to cover the whole path. For registered routes the compiled form is stored
 * with the route and fetched by StoredCompiledRoute, which gives null once the template has been
 * changed directly, until RecompileRoute prepares it again. The last test feeds the matcher very
 * long paths.
 */
#include "runtime/rest/compiled_route.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/binding/registry.h"
#include "runtime/rest/route_builder.h"
#include "runtime/rest/route_table.h"

namespace Zarn::Runtime {
namespace {

constexpr const char* kAccept = "/kel-license-agreement/v1/agreements/{id}/accept";

struct RouteMatchCase {
    const char* pathTemplate;
    std::string path;
    bool matches;
    // The whole map expected after the attempt; it is empty for a failed match, which must not
    // leave captures behind.
    PathParameters parameters;
};

TEST(MatchRouteTest, LiteralAndPatternRoutes) {
    // A plain `{id}` may be empty but does not cross a `/`. Decoding follows the match, so
    // `a%2Fb+c` stays one segment and yields `a/b c`; a broken escape loses its percent sign, as
    // in `abc%4`. The matcher gives `?` no special meaning: it spoils a literal route but lands
    // inside a trailing capture, as in `3?x=1`. `{+rest}` crosses slashes, and `{#part}` requires
    // the `#` without capturing it.
    const RouteMatchCase cases[] = {
        // Literal routes: same bytes, nothing more.
        {"/kel-license-agreement/v1/agreements", "/kel-license-agreement/v1/agreements", true, {}},
        {"/kel-license-agreement/v1/agreements",
         "/kel-license-agreement/v1/agreements?x=1",
         false,
         {}},
        {"/kel-license-agreement/v1/agreements",
         "/kel-license-agreement/v1/agreements/",
         false,
         {}},
        {"/kel-license-agreement/v1/agreements", "/KEL-license-agreement/v1/agreements", false, {}},
        {"/a/b", "/a/b", true, {}},
        {"/a/b", "/a/b/", false, {}},
        {"/a/b", "/a/", false, {}},
        {"/a.b", "/a.b", true, {}},
        {"/a.b", "/axb", false, {}},
        {"", "", true, {}},
        // Pattern routes: full match, captures decoded.
        {kAccept, "/kel-license-agreement/v1/agreements/2/accept", true, {{"id", "2"}}},
        {kAccept, "/kel-license-agreement/v1/agreements//accept", true, {{"id", ""}}},
        {kAccept, "/kel-license-agreement/v1/agreements/a%2Fb+c/accept", true, {{"id", "a/b c"}}},
        {kAccept, "/kel-license-agreement/v1/agreements/abc%4/accept", true, {{"id", "abc4"}}},
        {kAccept, "/kel-license-agreement/v1/agreements/abc%/accept", true, {{"id", "abc"}}},
        {kAccept, "/kel-license-agreement/v1/agreements/a/b/accept", false, {}},
        {kAccept, "/kel-license-agreement/v1/agreements/2/accept/", false, {}},
        {kAccept, "/kel-license-agreement/v1/agreements/2/accept?x=1", false, {}},
        {kAccept, "x/kel-license-agreement/v1/agreements/2/accept", false, {}},
        {"/x/{id}", "/x/3?x=1", true, {{"id", "3?x=1"}}},
        {"/x/{id}", "/x/", true, {{"id", ""}}},
        {"/x/{id}", "/x", false, {}},
        // Literal parts of a template match only themselves.
        {"/v1.0/{id}", "/v1.0/7", true, {{"id", "7"}}},
        {"/v1.0/{id}", "/v1x0/7", false, {}},
        {"/f(n)/{id}", "/f(n)/7", true, {{"id", "7"}}},
        {"/f(n)/{id}", "/fn/7", false, {}},
        {"/a+/{id}", "/a+/1", true, {{"id", "1"}}},
        {"/a+/{id}", "/aa/1", false, {}},
        {"/[x]|^$/{id}", "/[x]|^$/1", true, {{"id", "1"}}},
        {"/back\\slash/{id}", "/back\\slash/1", true, {{"id", "1"}}},
        // Reserved and fragment captures.
        {"/files/{+rest}", "/files/a/b%20c", true, {{"rest", "a/b c"}}},
        {"/doc{#part}", "/doc#intro", true, {{"part", "intro"}}},
        {"/doc{#part}", "/doc", false, {}},
        // The same name twice: the later capture wins.
        {"/{id}/{id}", "/first/second", true, {{"id", "second"}}},
        // A stray "}" does not shift the names of the captures after it.
        {"/a}/{id}", "/a/7", true, {{"id", "7"}}},
    };
    for (const RouteMatchCase& c : cases) {
        // The compiled route keeps a pointer to this object, so it is declared first and outlives
        // the route.
        RouteInfo info;
        const CompiledRoute route = CompileRoute(info, c.pathTemplate);
        PathParameters parameters;
        EXPECT_EQ(MatchRoute(c.path, route, parameters), c.matches)
            << "template \"" << c.pathTemplate << "\" path \"" << c.path << "\"";
        EXPECT_EQ(parameters, c.parameters)
            << "template \"" << c.pathTemplate << "\" path \"" << c.path << "\"";
    }
}

TEST(MatchRouteTest, CompileRouteChoosesLiteralOnlyWithoutBraces) {
    RouteInfo info;
    const CompiledRoute literal = CompileRoute(info, "/a.b/c");
    EXPECT_TRUE(literal.literal);
    EXPECT_EQ(literal.literalPath, "/a.b/c");
    EXPECT_EQ(literal.route, &info);

    // An unclosed "{" still makes it a pattern (with no capture).
    const CompiledRoute unclosed = CompileRoute(info, "/a/{id");
    EXPECT_FALSE(unclosed.literal);
    PathParameters parameters;
    // The text from the unclosed brace onward drops out of the pattern, which leaves `/a/` and
    // nothing to capture.
    EXPECT_TRUE(MatchRoute("/a/", unclosed, parameters));
    EXPECT_FALSE(MatchRoute("/a/{id", unclosed, parameters));
    EXPECT_TRUE(parameters.empty());
}

// Registration prepares the route once; a template changed behind its back
// is not matched with the old preparation.
TEST(MatchRouteTest, RegistrationStoresThePreparedRouteUntilTheTemplateChanges) {
    BindingRegistry registry;
    RouteTable routes(registry);
    BindingFunctionBuilder function = registry.RegisterFunction("Accept", 1);
    RouteInfo* route = routes.Insert(function.Function(), nullptr).route;
    ASSERT_NE(route, nullptr);
    const CompiledRoute* byName = StoredCompiledRoute(*route);
    ASSERT_NE(byName, nullptr) << "an inserted route is prepared with its function's name";
    EXPECT_TRUE(byName->literal);
    EXPECT_EQ(byName->literalPath, "Accept");

    // The slash added to the template is dropped on the way in: a match must cover the whole path,
    // and the path below has no final slash. SetPath prepares the route anew, so `byName` is not
    // read after this point.
    RouteBuilder(function, route, false).SetPath(std::string(kAccept) + "/");
    const CompiledRoute* stored = StoredCompiledRoute(*route);
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(stored, StoredCompiledRoute(*route)) << "the same preparation serves every request";
    PathParameters parameters;
    ASSERT_TRUE(MatchRoute("/kel-license-agreement/v1/agreements/7/accept", *stored, parameters));
    EXPECT_EQ(parameters, (PathParameters{{"id", "7"}}));

    // Writing the field directly bypasses the builder. The stored form no longer fits the
    // template, and the null tells a caller to prepare the route again instead of matching the old
    // path.
    route->pathTemplate = "/other/{id}";
    EXPECT_EQ(StoredCompiledRoute(*route), nullptr);
    RecompileRoute(*route);
    ASSERT_NE(StoredCompiledRoute(*route), nullptr);
    // MatchRoute does not empty the map, so the `id` of 7 is removed to show that the 9 comes from
    // the new template.
    parameters.clear();
    EXPECT_TRUE(MatchRoute("/other/9", *StoredCompiledRoute(*route), parameters));
    EXPECT_EQ(parameters, (PathParameters{{"id", "9"}}));
}

// Captures are merged into the caller's map: a name that was captured is overwritten, others stay,
// and a failed match changes nothing. A caller that reuses a map for another request has to clear
// it first.
TEST(MatchRouteTest, KeepsEntriesItDoesNotCapture) {
    RouteInfo info;
    const CompiledRoute route = CompileRoute(info, "/x/{id}");
    PathParameters parameters{{"other", "kept"}, {"id", "old"}};
    ASSERT_TRUE(MatchRoute("/x/new", route, parameters));
    EXPECT_EQ(parameters, (PathParameters{{"other", "kept"}, {"id", "new"}}));
    EXPECT_FALSE(MatchRoute("/y/new", route, parameters));
    EXPECT_EQ(parameters, (PathParameters{{"other", "kept"}, {"id", "new"}}));
}

// Request paths come from outside: huge ones must be answered, not crash
// the process on a deep stack.
TEST(MatchRouteTest, LongPathsAreAnsweredWithoutCrashing) {
    constexpr std::size_t kMebibyte = std::size_t{1} << 20;
    const std::string prefix = "/kel-license-agreement/v1/agreements/";
    RouteInfo info;
    const CompiledRoute accept = CompileRoute(info, kAccept);
    const CompiledRoute reserved = CompileRoute(info, "/files/{+rest}");
    const CompiledRoute twoSegments = CompileRoute(info, "/{a}/{b}");

    {
        const std::string id(kMebibyte, 'a');
        PathParameters parameters;
        ASSERT_TRUE(MatchRoute(prefix + id + "/accept", accept, parameters));
        EXPECT_EQ(parameters.at("id").size(), kMebibyte);
    }
    {
        PathParameters parameters;
        // The capture can run to the end of the path, but `/accept` is then missing, so the match
        // fails only after a mebibyte has been scanned.
        EXPECT_FALSE(MatchRoute(prefix + std::string(kMebibyte, 'a'), accept, parameters));
        EXPECT_FALSE(MatchRoute(std::string(kMebibyte, 'a'), accept, parameters));
        EXPECT_TRUE(parameters.empty());
    }
    {
        const std::string slashes(100000, '/');
        PathParameters parameters;
        EXPECT_FALSE(MatchRoute(slashes, accept, parameters));
        EXPECT_FALSE(MatchRoute(prefix + slashes + "accept", accept, parameters));
        // The template has room for two slashes and its captures cannot take up the rest, so this
        // long run has to fail.
        EXPECT_FALSE(MatchRoute(slashes, twoSegments, parameters));
        ASSERT_TRUE(MatchRoute("/files" + slashes, reserved, parameters));
        // The template's own slash after `/files` uses up one of the 100000, leaving 99999 for the
        // capture.
        EXPECT_EQ(parameters.at("rest"), std::string(100000 - 1, '/'));
    }
    {
        // Percent escapes shrink while decoding.
        std::string escaped;
        // 1048576 / 3 gives 349525 escapes of three bytes each, which decode to as many single
        // slashes.
        for (std::size_t i = 0; i < kMebibyte / 3; ++i) {
            escaped += "%2F";
        }
        PathParameters parameters;
        ASSERT_TRUE(MatchRoute("/files/" + escaped, reserved, parameters));
        EXPECT_EQ(parameters.at("rest"), std::string(kMebibyte / 3, '/'));
    }
}

}  // namespace
}  // namespace Zarn::Runtime
