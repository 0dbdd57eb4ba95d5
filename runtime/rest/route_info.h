#pragma once
// What a routed function carries besides its registry record: the handler,
// the path template, the method and where each argument may come from.
// Owned by the RouteTable; created at the function's first registration and
// unchanged once the API has been described to the host.
#include <memory>
#include <string>
#include <vector>

#include "runtime/abi/argument_location.h"
#include "runtime/rest/http_method.h"
#include "runtime/rest/route_invoker.h"

namespace Zarn::Runtime {

struct BindingFunctionInfo;
struct CompiledRoute;

struct RouteInfo {
    const BindingFunctionInfo* function = nullptr;
    RouteInvokerPtr invoker;
    // As registered, less one trailing "/" when longer than one character.
    std::string pathTemplate;
    // None accepts every method.
    HttpMethod method = HttpMethod::None;
    // Compared with the request's custom-method text; empty unless the
    // method is Custom.
    std::string customMethodName;
    // Indexed like the function's arguments; missing entries count as Any.
    std::vector<ArgumentLocation> argumentLocations;
    // Set by the typed form: the request path is matched up to its first
    // "?", and what follows is left to the query arguments. The other forms
    // match the whole path, query included.
    bool matchesWithoutQuery = false;
    // The path prepared for matching, made again whenever registration
    // changes the path (RecompileRoute), so that no request compiles it.
    std::shared_ptr<const CompiledRoute> compiled;
};

}  // namespace Zarn::Runtime
