#include "runtime/rest/route_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zarn::Runtime {
namespace {

using Kind = RouteParameterKind;

struct TemplateCase {
    std::string pathTemplate;
    std::string pattern;
    std::vector<RouteParameter> parameters;
};

TEST(CompileRouteTemplateTest, BuildsPatternAndParameters) {
    const TemplateCase cases[] = {
        {"/kel-license-agreement/v1/agreements/{id}/decline",
         "/kel-license-agreement/v1/agreements/([^/]*)/decline",
         {{Kind::Segment, "id"}}},
        {"/files/{+rest}", "/files/(.*)", {{Kind::Reserved, "rest"}}},
        {"/doc{#part}", "/doc#(.*)", {{Kind::Fragment, "part"}}},
        {"/plain/path", "/plain/path", {}},
        {"", "", {}},
        {"/{a}/{b}{c}",
         "/([^/]*)/([^/]*)([^/]*)",
         {{Kind::Segment, "a"}, {Kind::Segment, "b"}, {Kind::Segment, "c"}}},
        // All twelve syntax characters are escaped; everything else,
        // including "#", "-", "/" and "%", goes in as it is.
        {"^$.*+?()[]|\\", "\\^\\$\\.\\*\\+\\?\\(\\)\\[\\]\\|\\\\", {}},
        {"/a-b_c#d%20e,f:g=h&i~j!k", "/a-b_c#d%20e,f:g=h&i~j!k", {}},
        {"/v1.0/{id}.json", "/v1\\.0/([^/]*)\\.json", {{Kind::Segment, "id"}}},
        // The markers only count as the first character inside the braces.
        {"/{a+b}", "/([^/]*)", {{Kind::Segment, "a+b"}}},
        {"/{+#x}", "/(.*)", {{Kind::Reserved, "#x"}}},
        {"/{#+x}", "/#(.*)", {{Kind::Fragment, "+x"}}},
        {"/{++}", "/(.*)", {{Kind::Reserved, "+"}}},
        // Names are taken as written; their characters never reach the
        // pattern.
        {"/{a.b(c)}", "/([^/]*)", {{Kind::Segment, "a.b(c)"}}},
        {"/{}", "/([^/]*)", {{Kind::Segment, ""}}},
        {"/{+}", "/(.*)", {{Kind::Reserved, ""}}},
        // A stray "}" yields a parameter without a capture.
        {"/a}b", "/ab", {{Kind::None, ""}}},
        // An unclosed "{" takes the rest of the template with it.
        {"/a/{id", "/a/", {}},
        // A nested "{" restarts the kind but keeps the name read so far.
        {"/{a{b}c}", "/([^/]*)c", {{Kind::Segment, "ab"}, {Kind::None, ""}}},
    };
    for (const TemplateCase& c : cases) {
        const RouteTemplate compiled = CompileRouteTemplate(c.pathTemplate);
        EXPECT_EQ(compiled.pattern, c.pattern) << "template \"" << c.pathTemplate << "\"";
        EXPECT_EQ(compiled.parameters, c.parameters) << "template \"" << c.pathTemplate << "\"";
    }
}

}  // namespace
}  // namespace Zarn::Runtime
