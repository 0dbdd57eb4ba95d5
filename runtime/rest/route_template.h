#pragma once
// Turns a path template ("/items/{id}/accept") into the pattern text that
// RoutePattern compiles, and the list of its parameters: the n-th parameter
// names the n-th capture group. Literal parts match only themselves; no
// anchors are added because routes are always matched against the whole path.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/rest/route_parameter.h"

namespace Zarn::Runtime {

struct RouteTemplate {
    std::string pattern;
    std::vector<RouteParameter> parameters;
};

// Unbalanced or nested braces are not rejected: a stray "}" adds a parameter
// of kind None without a capture, and an unclosed "{" swallows the rest of
// the template. Registered templates are fixed, so this only matters for
// programming errors.
[[nodiscard]] RouteTemplate CompileRouteTemplate(std::string_view pathTemplate);

}  // namespace Zarn::Runtime
