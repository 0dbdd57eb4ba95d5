/*
 * Registers a function under the name built from method and path, then gives it a route and
 * returns the builder that callers refine. The function comes first because the route is keyed by
 * its record and the invoker may be built from it.
 */
#include "runtime/rest/route_registration.h"

#include "runtime/rest/function_name.h"

namespace Zarn::Runtime {

RouteBuilder RegisterRoute(RouteTable& routes, const RouteDefinition& definition,
                           std::span<const std::string> apiTags,
                           const RouteInvokerFactory& makeInvoker) {
    const std::string name = MakeFunctionName(HttpMethodName(definition.method), definition.path);
    BindingFunctionBuilder function =
        routes.Registry().RegisterFunction(name, definition.argumentTypes.size());
    if (!function.Created()) {
        return RouteBuilder(function, routes.Find(&function.Function()), true);
    }
    for (std::size_t i = 0; i < definition.argumentTypes.size(); ++i) {
        function.SetArgument(i, definition.argumentTypes[i], false);
    }
    function.SetReturnType(definition.returnType);

    // An empty factory is allowed and gives a route without an invoker.
    const RouteTable::Insertion insertion = routes.Insert(
        function.Function(), makeInvoker ? makeInvoker(function.Function()) : nullptr);
    RouteBuilder builder(function, insertion.route, !insertion.created);
    builder.SetPath(definition.path).SetMethod(definition.method);
    // An existing route keeps its tags, so they are not appended twice.
    if (insertion.created) {
        auto& tags = function.Function().tags;
        tags.insert(tags.end(), apiTags.begin(), apiTags.end());
    }
    return builder;
}

}  // namespace Zarn::Runtime
