#pragma once
// A route prepared for matching requests. Built when the route is
// registered and kept with it (RouteInfo::compiled); read-only afterwards,
// so requests on several threads share it.
#include <string>
#include <string_view>
#include <vector>

#include "runtime/rest/request_match.h"
#include "runtime/rest/route_info.h"
#include "runtime/rest/route_parameter.h"
#include "runtime/rest/route_pattern.h"

namespace Zarn::Runtime {

struct CompiledRoute {
    const BindingFunctionInfo* function = nullptr;
    const RouteInfo* route = nullptr;
    // True when the template holds no "{": then only `literalPath` is used.
    bool literal = true;
    // The route's template when this was made, to tell a stale preparation
    // (a template changed without RecompileRoute) from a current one.
    std::string madeFrom;
    std::string literalPath;
    RoutePattern pattern;
    std::vector<RouteParameter> parameters;
};

// Prepares `route` with the given template text: compiled when it holds a
// "{" anywhere, otherwise kept as the literal path.
[[nodiscard]] CompiledRoute CompileRoute(const RouteInfo& route, std::string_view pathTemplate);

// Prepares `route` with its own template, or with its function's name when
// the template is empty.
[[nodiscard]] CompiledRoute CompileRoute(const RouteInfo& route);

// Stores CompileRoute(route) in the route; for registration, after every
// change of its template.
void RecompileRoute(RouteInfo& route);

// The preparation stored in `route` while it still fits the route's
// template, else null (then the caller compiles for itself).
[[nodiscard]] const CompiledRoute* StoredCompiledRoute(const RouteInfo& route) noexcept;

// Matches the whole request path, query string included (the path up to
// its first "?" for a route that matches without its query). A literal route
// needs the same bytes; a pattern route a full match, after which every
// capture is percent-decoded and stored under its parameter's name (a later
// capture of the same name replaces an earlier one). Nothing is stored when
// the path does not match.
[[nodiscard]] bool MatchRoute(std::string_view path, const CompiledRoute& route,
                              PathParameters& parameters);

}  // namespace Zarn::Runtime
