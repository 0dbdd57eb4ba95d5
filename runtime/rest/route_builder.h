#pragma once
// Returned by route registration to finish describing a route. When the
// function name was registered before, the builder is inert: the first
// registration's path, method, handler and parameters stay and every call
// here does nothing.
#include <cstddef>
#include <string_view>

#include "runtime/abi/argument_location.h"
#include "runtime/binding/registry.h"
#include "runtime/rest/http_method.h"
#include "runtime/rest/route_info.h"

namespace Zarn::Runtime {

class RouteBuilder {
public:
    // `route` may only be null for an inert builder.
    RouteBuilder(BindingFunctionBuilder function, RouteInfo* route, bool inert) noexcept
        : function_(function), route_(route), inert_(inert || route == nullptr) {}

    bool Inert() const noexcept { return inert_; }
    BindingFunctionInfo& Function() const noexcept { return function_.Function(); }
    // Null when inert and the function had no route before.
    RouteInfo* Route() const noexcept { return route_; }

    // Keeps the template less one trailing "/" when it is longer than one
    // character, so "/a/b/" is stored as "/a/b" and "/" stays "/".
    RouteBuilder& SetPath(std::string_view pathTemplate);
    // Also empties the custom method name.
    RouteBuilder& SetMethod(HttpMethod method);
    // Names the next argument, marks it as taken from the path and describes
    // it (with `exposedType` when its code is not None).
    RouteBuilder& AddPathParameter(std::string_view name, std::string_view description,
                                   BindingTypeRef exposedType = {});
    // Names the next argument, records where a request may supply it and
    // describes it like AddPathParameter.
    RouteBuilder& AddParameter(std::string_view name, std::string_view description,
                               ArgumentLocation location, BindingTypeRef exposedType = {});

private:
    BindingFunctionBuilder function_;
    RouteInfo* route_;
    std::size_t nextArgument_ = 0;
    bool inert_;
};

}  // namespace Zarn::Runtime
