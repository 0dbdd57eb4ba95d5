#pragma once
// Registering a REST function: a registry function named after method and
// path, its route with the handler's invoker, the path and method, and the
// plug-in's API tags. A name registered before gives an inert builder and
// leaves the first registration untouched.
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/binding/binding_type.h"
#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/http_method.h"
#include "runtime/rest/route_builder.h"
#include "runtime/rest/route_invokers.h"
#include "runtime/rest/route_table.h"

namespace Zarn::Runtime {

struct RouteDefinition {
    HttpMethod method = HttpMethod::None;
    std::string_view path;
    // One required argument per entry.
    std::vector<BindingTypeRef> argumentTypes;
    BindingTypeRef returnType;
};

// Called only when the function is new.
using RouteInvokerFactory = std::function<RouteInvokerPtr(const BindingFunctionInfo& function)>;

RouteBuilder RegisterRoute(RouteTable& routes, const RouteDefinition& definition,
                           std::span<const std::string> apiTags,
                           const RouteInvokerFactory& makeInvoker);

// `handler()` returns the answer, typically a std::vector of a registered
// structure.
template <typename Handler>
RouteBuilder AddGetRoute(RouteTable& routes, std::span<const std::string> apiTags,
                         std::string_view path, Handler handler) {
    using Answer = std::remove_cvref_t<std::invoke_result_t<Handler&>>;
    BindingRegistry& registry = routes.Registry();
    const RouteDefinition definition{HttpMethod::Get, path, {}, BindingTypeRefOf<Answer>(registry)};
    return RegisterRoute(routes, definition, apiTags, [&](const BindingFunctionInfo&) {
        return RouteInvokerPtr(new ValueRouteInvoker<Handler>(registry, std::move(handler)));
    });
}

// `(plugin.*handler)(text)` answers for the path parameter that the caller
// names with AddPathParameter.
template <typename Plugin, typename Argument>
RouteBuilder AddPostRoute(RouteTable& routes, std::span<const std::string> apiTags,
                          std::string_view path, Plugin& plugin,
                          CallResult (Plugin::*handler)(Argument)) {
    BindingRegistry& registry = routes.Registry();
    const RouteDefinition definition{HttpMethod::Post,
                                     path,
                                     {BindingTypeRefOf<std::string>(registry)},
                                     {BindingTypeCode::Object, BindingTypeCode::None, nullptr}};
    return RegisterRoute(routes, definition, apiTags, [&](const BindingFunctionInfo& function) {
        return RouteInvokerPtr(
            new TextMemberRouteInvoker<Plugin, Argument>(registry, function, plugin, handler));
    });
}

}  // namespace Zarn::Runtime
