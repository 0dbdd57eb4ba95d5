/*
 * Fills in a route record and its function's argument descriptions through chained calls. On an
 * inert builder the calls change nothing but still return it, so a chain needs no checks.
 * AddParameter calls must follow the order of the function's arguments, since a running index
 * pairs them.
 */
#include "runtime/rest/route_builder.h"

#include "runtime/abi/argument_location.h"
#include "runtime/rest/compiled_route.h"

namespace Zarn::Runtime {

RouteBuilder& RouteBuilder::SetPath(std::string_view pathTemplate) {
    if (inert_) {
        return *this;
    }
    // Drops one trailing slash: "/items/" becomes "/items", while "/" alone stays.
    if (pathTemplate.size() > 1 && pathTemplate.back() == '/') {
        pathTemplate.remove_suffix(1);
    }
    route_->pathTemplate.assign(pathTemplate);
    RecompileRoute(*route_);
    return *this;
}

RouteBuilder& RouteBuilder::SetMethod(HttpMethod method) {
    if (inert_) {
        return *this;
    }
    route_->method = method;
    route_->customMethodName.clear();
    return *this;
}

RouteBuilder& RouteBuilder::AddPathParameter(std::string_view name, std::string_view description,
                                             BindingTypeRef exposedType) {
    return AddParameter(name, description, ArgumentLocation::Path, exposedType);
}

RouteBuilder& RouteBuilder::AddParameter(std::string_view name, std::string_view description,
                                         ArgumentLocation location, BindingTypeRef exposedType) {
    if (inert_) {
        return *this;
    }
    // With index 2 and an empty list the size becomes 3, entries 0 and 1 holding Any.
    if (route_->argumentLocations.size() <= nextArgument_) {
        route_->argumentLocations.resize(nextArgument_ + 1, ArgumentLocation::Any);
    }
    route_->argumentLocations[nextArgument_] = location;
    function_.DescribeArgument(name, description, exposedType);
    ++nextArgument_;
    return *this;
}

}  // namespace Zarn::Runtime
