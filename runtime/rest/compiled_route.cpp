/*
 * Turns a route's template into either a literal path or a pattern with parameters, and tests
 * request paths against the result. RecompileRoute stores that preparation in the route, stamped
 * with its template, and StoredCompiledRoute hands it out only while the stamp agrees. The
 * preparation points back at its RouteInfo, so the route must outlive it at the same address.
 */
#include "runtime/rest/compiled_route.h"

#include <memory>

#include "runtime/binding/registry.h"
#include "runtime/rest/percent_decode.h"
#include "runtime/rest/route_template.h"

namespace Zarn::Runtime {

CompiledRoute CompileRoute(const RouteInfo& route, std::string_view pathTemplate) {
    CompiledRoute compiled;
    compiled.function = route.function;
    compiled.route = &route;
    // A template whose only brace is "}", such as "/a}", stays literal and is compared brace
    // included.
    if (pathTemplate.find('{') == std::string_view::npos) {
        compiled.literal = true;
        compiled.literalPath.assign(pathTemplate);
        return compiled;
    }
    RouteTemplate parsed = CompileRouteTemplate(pathTemplate);
    compiled.literal = false;
    compiled.pattern = RoutePattern::Compile(parsed.pattern);
    compiled.parameters = std::move(parsed.parameters);
    return compiled;
}

CompiledRoute CompileRoute(const RouteInfo& route) {
    if (route.pathTemplate.empty() && route.function != nullptr) {
        return CompileRoute(route, route.function->name);
    }
    return CompileRoute(route, route.pathTemplate);
}

void RecompileRoute(RouteInfo& route) {
    CompiledRoute compiled = CompileRoute(route);
    // Taken from the template even when the function's name was compiled instead, because
    // StoredCompiledRoute compares with the template.
    compiled.madeFrom = route.pathTemplate;
    route.compiled = std::make_shared<const CompiledRoute>(std::move(compiled));
}

const CompiledRoute* StoredCompiledRoute(const RouteInfo& route) noexcept {
    const CompiledRoute* compiled = route.compiled.get();
    return compiled != nullptr && compiled->madeFrom == route.pathTemplate ? compiled : nullptr;
}

bool MatchRoute(std::string_view path, const CompiledRoute& route, PathParameters& parameters) {
    if (route.route != nullptr && route.route->matchesWithoutQuery) {
        // "/a?x=1" becomes "/a"; without a "?", find gives npos and substr keeps the whole path.
        path = path.substr(0, path.find('?'));
    }
    if (route.literal) {
        return path == route.literalPath;
    }
    std::vector<std::string_view> captures;
    if (!route.pattern.FullMatch(path, captures)) {
        return false;
    }
    // A stray "}" leaves a parameter without a group; pairing groups only
    // with parameters that have one keeps the names after it in step.
    std::size_t parameter = 0;
    for (std::string_view capture : captures) {
        while (parameter < route.parameters.size() &&
               route.parameters[parameter].kind == RouteParameterKind::None) {
            ++parameter;
        }
        if (parameter >= route.parameters.size()) {
            break;
        }
        // Decoding follows the match, so "%2F" becomes "/" without having counted as a slash in
        // it.
        parameters.insert_or_assign(route.parameters[parameter].name, PercentDecode(capture));
        ++parameter;
    }
    return true;
}

}  // namespace Zarn::Runtime
