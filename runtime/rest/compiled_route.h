#pragma once
// A route prepared for matching one request. Built per request and dropped
// with it; nothing is cached between requests.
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
    std::string literalPath;
    RoutePattern pattern;
    std::vector<RouteParameter> parameters;
};

// Prepares `route` with the given template text: compiled when it holds a
// "{" anywhere, otherwise kept as the literal path.
[[nodiscard]] CompiledRoute CompileRoute(const RouteInfo& route, std::string_view pathTemplate);

// Prepares `route` for one request with its own template, or with its
// function's name when the template is empty.
[[nodiscard]] CompiledRoute CompileRoute(const RouteInfo& route);

// Matches the whole request path, query string included. A literal route
// needs the same bytes; a pattern route a full match, after which every
// capture is percent-decoded and stored under its parameter's name (a later
// capture of the same name replaces an earlier one). Nothing is stored when
// the path does not match.
[[nodiscard]] bool MatchRoute(std::string_view path, const CompiledRoute& route,
                              PathParameters& parameters);

}  // namespace Zarn::Runtime
