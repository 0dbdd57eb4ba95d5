#pragma once
// One argument of the typed calling form (typed_route_registration.h): its
// native type, its name, where a request supplies it and its description.
// The native type is any type of native_conversion.h; std::optional of one
// makes the argument optional (an argument that no source names is then
// std::nullopt instead of the failure "A value for '%1' is required.").
//
//   PathArgument<std::int64_t>("id")       a capture "{id}" of the template
//   QueryArgument<std::optional<int>>("limit")
//   HeaderArgument<std::string>("x-request-id")   the header of the
//                                          argument's name in lower case
//   BodyArgument<Note>("note")             the body, read by its content type
#include <optional>
#include <string_view>
#include <type_traits>

#include "runtime/abi/argument_location.h"

namespace Zarn::Runtime {

namespace RouteArgumentDetail {

template <typename T>
struct Optional : std::false_type {
    using Native = T;
};
template <typename T>
struct Optional<std::optional<T>> : std::true_type {
    using Native = T;
};

}  // namespace RouteArgumentDetail

template <typename T>
struct RouteArgument {
    // What the handler receives.
    using Type = T;
    // What the argument's Value converts into.
    using Native = typename RouteArgumentDetail::Optional<T>::Native;
    static constexpr bool kOptional = RouteArgumentDetail::Optional<T>::value;

    std::string_view name;
    ArgumentLocation location = ArgumentLocation::Any;
    std::string_view description;
};

template <typename T>
constexpr RouteArgument<T> PathArgument(std::string_view name, std::string_view description = {}) {
    static_assert(!RouteArgument<T>::kOptional, "a path argument is always present");
    return {name, ArgumentLocation::Path, description};
}

template <typename T>
constexpr RouteArgument<T> QueryArgument(std::string_view name, std::string_view description = {}) {
    return {name, ArgumentLocation::Query, description};
}

template <typename T>
constexpr RouteArgument<T> HeaderArgument(std::string_view name,
                                          std::string_view description = {}) {
    return {name, ArgumentLocation::Header, description};
}

template <typename T>
constexpr RouteArgument<T> BodyArgument(std::string_view name, std::string_view description = {}) {
    return {name, ArgumentLocation::Body, description};
}

}  // namespace Zarn::Runtime
