#pragma once
// Choosing the route of a request among several candidates.
#include <span>

#include "runtime/rest/compiled_route.h"
#include "runtime/rest/request_match.h"

namespace Zarn::Runtime {

// Takes, from `routes` in order, the route that matches match.path and whose
// method agrees with the request's; among several the one with the shortest
// total of decoded captures wins, the earlier on a tie, and a match without
// captures ends the search. Fills match.function, match.route and
// match.parameters and returns true when a route was taken.
[[nodiscard]] bool SelectRoute(RequestMatch& match, std::span<const CompiledRoute> routes);

}  // namespace Zarn::Runtime
