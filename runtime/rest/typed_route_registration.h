#pragma once
// The typed calling form: a route of any method whose handler takes native
// arguments, each bound from the location its RouteArgument names and
// converted by the registry's rules, and answers with a RouteAnswer<T> (or a
// plain T) whose T is the route's declared answer type:
//
//   AddRoute(routes, ApiTags(),
//            {HttpMethod::Post, "/player-notes/v1/notes", 201, "Creates a note."},
//            [this](const NewNote& note) { return Create(note); },
//            BodyArgument<NewNote>("note"));
//
// What the host's API description carries: the arguments with their native
// types, locations and optional flags, the answer type as the return type,
// the description, and a declared success status in the help text
// (runtime/abi/success_status.h). The route matches the request path up to
// its first "?"; the query is for the query arguments, and a name there that
// is no argument fails the call. Registering a name twice keeps the first
// registration, as for every form. Enumerations and structures must be
// registered before the routes that use them.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "runtime/abi/success_status.h"
#include "runtime/binding/binding_type.h"
#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/rest/http_method.h"
#include "runtime/rest/route_argument.h"
#include "runtime/rest/route_builder.h"
#include "runtime/rest/route_registration.h"
#include "runtime/rest/route_table.h"
#include "runtime/rest/typed_route_invoker.h"

namespace Zarn::Runtime {

struct RouteOptions {
    // A constructor rather than an aggregate, so that the trailing fields
    // may be left out without a warning.
    RouteOptions(HttpMethod routeMethod, std::string_view routePath,
                 std::uint32_t routeSuccessStatus = 0, std::string_view routeDescription = {})
        : method(routeMethod),
          path(routePath),
          successStatus(routeSuccessStatus),
          description(routeDescription) {}

    HttpMethod method;
    std::string_view path;
    // 0 leaves the status of a success to the host (200 with a value, 204
    // without one).
    std::uint32_t successStatus;
    std::string_view description;
};

namespace TypedRouteDetail {

template <typename T>
BindingTypeRef AnswerTypeRef(const BindingRegistry& registry) {
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return BindingTypeRefOf<T>(registry);
    }
}

}  // namespace TypedRouteDetail

template <typename Handler, typename... Arguments>
RouteBuilder AddRoute(RouteTable& routes, std::span<const std::string> apiTags,
                      const RouteOptions& options, Handler handler,
                      RouteArgument<Arguments>... arguments) {
    using Invoker = TypedRouteInvoker<Handler, RouteArgument<Arguments>...>;
    using Answer = typename TypedRouteDetail::AnswerTypeOf<typename Invoker::Result>::type;
    BindingRegistry& registry = routes.Registry();
    const RouteDefinition definition{
        options.method,
        options.path,
        {BindingTypeRefOf<typename RouteArgument<Arguments>::Native>(registry)...},
        TypedRouteDetail::AnswerTypeRef<Answer>(registry)};
    const std::uint32_t successStatus = options.successStatus;
    RouteBuilder builder =
        RegisterRoute(routes, definition, apiTags, [&](const BindingFunctionInfo& function) {
            return RouteInvokerPtr(
                new Invoker(registry, function, successStatus, std::move(handler)));
        });
    if (builder.Inert()) {
        return builder;
    }
    builder.Route()->matchesWithoutQuery = true;
    BindingFunctionInfo& function = builder.Function();
    function.description.assign(options.description);
    function.help = SuccessStatusHelp(successStatus);
    const bool optional[] = {RouteArgument<Arguments>::kOptional..., false};
    const ArgumentLocation locations[] = {arguments.location..., ArgumentLocation::Any};
    const std::string_view names[] = {arguments.name..., {}};
    const std::string_view descriptions[] = {arguments.description..., {}};
    for (std::size_t i = 0; i < sizeof...(Arguments); ++i) {
        function.arguments[i].optional = optional[i];
        builder.AddParameter(names[i], descriptions[i], locations[i]);
    }
    return builder;
}

}  // namespace Zarn::Runtime
