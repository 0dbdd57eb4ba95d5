#pragma once
// One request as the route selection sees it, and what it chose.
#include <functional>
#include <map>
#include <string>

#include "runtime/rest/http_method.h"

namespace Zarn::Runtime {

struct BindingFunctionInfo;
struct RouteInfo;

// Decoded path captures by parameter name.
using PathParameters = std::map<std::string, std::string, std::less<>>;

struct RequestMatch {
    HttpMethod method = HttpMethod::None;
    // Only set when the method is Custom.
    std::string customMethod;
    // The request target as received, query string included.
    std::string path;

    // Filled by SelectRoute when a route was taken.
    const BindingFunctionInfo* function = nullptr;
    const RouteInfo* route = nullptr;
    PathParameters parameters;
};

}  // namespace Zarn::Runtime
