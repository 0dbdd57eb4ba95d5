/*
 * Checks which route a request gets out of an ordered list of compiled routes. One loop runs a
 * table of cases: each has its own routes, fills a match with method and path, and compares the
 * index of the route taken and its captures. Together the cases fix the ranking: path and method
 * must both agree, the smallest total of captured characters wins, a tie keeps the earlier route,
 * and a match without captures ends the search. A separate test covers a request that no route
 * takes.
 */
#include "runtime/rest/route_selection.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace Zarn::Runtime {
namespace {

// The default method None makes a route that accepts GET, POST and a request without a method, so
// a bare path is enough for most cases.
struct RouteSpec {
    const char* pathTemplate;
    HttpMethod method = HttpMethod::None;
    const char* customMethodName = "";
};

// Route records must not move while compiled routes point at them.
class Routes {
public:
    explicit Routes(std::initializer_list<RouteSpec> specs) {
        for (const RouteSpec& entry : specs) {
            RouteInfo& info = infos_.emplace_back();
            info.pathTemplate = entry.pathTemplate;
            info.method = entry.method;
            info.customMethodName = entry.customMethodName;
        }
        // A second pass over the stored records, not the specs, so that the compiled routes point
        // at records this object owns. Both lists keep the order of the specs, which makes a
        // route's index its place in the list.
        for (const RouteInfo& info : infos_) {
            compiled_.push_back(CompileRoute(info, info.pathTemplate));
        }
    }

    const std::vector<CompiledRoute>& Compiled() const { return compiled_; }
    // Index of the route a match took, -1 for none.
    int IndexOf(const RouteInfo* route) const {
        // Compares addresses and not contents, so two routes with the same template stay distinct.
        // A null route equals no element and gives -1.
        for (std::size_t i = 0; i < infos_.size(); ++i) {
            if (&infos_[i] == route) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

private:
    // A deque leaves its elements in place when one is added at the end; a vector would move them
    // as it grows.
    std::deque<RouteInfo> infos_;
    // These hold pointers into infos_, so a copy of this object would still point at the records
    // of its source. The case table avoids that by building each entry in place.
    std::vector<CompiledRoute> compiled_;
};

struct SelectionCase {
    const char* title;
    Routes routes;
    HttpMethod method;
    std::string customMethod;
    std::string path;
    int expected;
    PathParameters parameters;
};

TEST(SelectRouteTest, ChoosesAmongMatchingRoutes) {
    // In "shorter capture wins", "/{a}/{b}" takes "xy" and "z", 3 characters, while "/x{a}/{b}"
    // takes "y" and "z", 2 characters, so index 1 is expected. In "empty capture beats a longer
    // one", the totals are 1 and 0. The template "/x{" has an unclosed brace, which drops the rest
    // and leaves a pattern for "/x" with no captures; it therefore wins at once over "/{a}".
    const SelectionCase cases[] = {
        {"no route", Routes{}, HttpMethod::Get, "", "/a", -1, {}},
        {"no match", Routes{{"/a"}, {"/b/{id}"}}, HttpMethod::Get, "", "/c", -1, {}},
        {"shorter capture wins",
         Routes{{"/{a}/{b}"}, {"/x{a}/{b}"}},
         HttpMethod::Get,
         "",
         "/xy/z",
         1,
         {{"a", "y"}, {"b", "z"}}},
        {"equal totals keep the earlier",
         Routes{{"/{a}/z"}, {"/{b}/z"}},
         HttpMethod::Get,
         "",
         "/y/z",
         0,
         {{"a", "y"}}},
        {"longer later capture loses",
         Routes{{"/x{a}"}, {"/{a}"}},
         HttpMethod::Get,
         "",
         "/xy",
         0,
         {{"a", "y"}}},
        {"literal ends the search",
         Routes{{"/{a}"}, {"/x"}, {"/{b}"}},
         HttpMethod::Get,
         "",
         "/x",
         1,
         {}},
        {"capture-free pattern ends the search",
         Routes{{"/x{"}, {"/{a}"}},
         HttpMethod::Get,
         "",
         "/x",
         0,
         {}},
        {"empty capture beats a longer one",
         Routes{{"/{a}/"}, {"/x/{a}"}},
         HttpMethod::Get,
         "",
         "/x/",
         1,
         {{"a", ""}}},
        {"an empty capture does not beat an earlier empty one",
         Routes{{"/x/{a}"}, {"/x/{b}"}},
         HttpMethod::Get,
         "",
         "/x/",
         0,
         {{"a", ""}}},
        // Raw lengths 3 and 4 would keep the first route; decoded, the
        // second one captures 2 characters against 3.
        {"the total is over decoded text",
         Routes{{"/%41{a}"}, {"/{a}yz"}},
         HttpMethod::Get,
         "",
         "/%41xyz",
         1,
         {{"a", "Ax"}}},
        {"method disagrees", Routes{{"/a", HttpMethod::Post}}, HttpMethod::Get, "", "/a", -1, {}},
        {"method agrees", Routes{{"/a", HttpMethod::Post}}, HttpMethod::Post, "", "/a", 0, {}},
        {"method 0 takes GET", Routes{{"/a"}}, HttpMethod::Get, "", "/a", 0, {}},
        {"method 0 takes POST", Routes{{"/a"}}, HttpMethod::Post, "", "/a", 0, {}},
        {"method 0 takes a request without method",
         Routes{{"/a"}},
         HttpMethod::None,
         "",
         "/a",
         0,
         {}},
        {"a request without method is not a POST",
         Routes{{"/a", HttpMethod::Post}},
         HttpMethod::None,
         "",
         "/a",
         -1,
         {}},
        {"disagreeing routes are skipped",
         Routes{{"/a", HttpMethod::Post}, {"/a"}},
         HttpMethod::Get,
         "",
         "/a",
         1,
         {}},
        {"a disagreeing literal does not end the search",
         Routes{{"/a", HttpMethod::Post}, {"/{x}", HttpMethod::Get}},
         HttpMethod::Get,
         "",
         "/a",
         1,
         {{"x", "a"}}},
        {"custom method by name",
         Routes{{"/a", HttpMethod::Custom, "PURGE"}},
         HttpMethod::Custom,
         "PURGE",
         "/a",
         0,
         {}},
        {"custom method name differs",
         Routes{{"/a", HttpMethod::Custom, "PURGE"}},
         HttpMethod::Custom,
         "purge",
         "/a",
         -1,
         {}},
        {"custom method without name",
         Routes{{"/a", HttpMethod::Custom, "PURGE"}},
         HttpMethod::Custom,
         "",
         "/a",
         -1,
         {}},
        {"custom code with a standard route",
         Routes{{"/a", HttpMethod::Get}},
         HttpMethod::Custom,
         "GET",
         "/a",
         -1,
         {}},
    };
    for (const SelectionCase& c : cases) {
        RequestMatch match;
        match.method = c.method;
        match.customMethod = c.customMethod;
        match.path = c.path;
        const bool taken = SelectRoute(match, c.routes.Compiled());
        EXPECT_EQ(taken, c.expected >= 0) << c.title;
        // When nothing is taken, match.route must still be null, which IndexOf turns into the
        // expected -1.
        EXPECT_EQ(c.routes.IndexOf(match.route), c.expected) << c.title;
        EXPECT_EQ(match.parameters, c.parameters) << c.title;
    }
}

TEST(SelectRouteTest, LeavesTheMatchAloneWhenNothingIsTaken) {
    // The path fits this route and only the method differs. Captures written out before the route
    // is accepted would replace the "keep" pair with the id "1".
    Routes routes{{"/a/{id}", HttpMethod::Post}};
    RequestMatch match;
    match.method = HttpMethod::Get;
    match.path = "/a/1";
    match.parameters = {{"keep", "me"}};
    EXPECT_FALSE(SelectRoute(match, routes.Compiled()));
    EXPECT_EQ(match.route, nullptr);
    EXPECT_EQ(match.parameters, (PathParameters{{"keep", "me"}}));
}

}  // namespace
}  // namespace Zarn::Runtime
