/*
 * Tries the candidate routes in order and keeps the match that captured the least text, which
 * favours routes that spell out more of the path. The result fields are written only after the
 * search, so a failed search leaves them as they were.
 */
#include "runtime/rest/route_selection.h"

#include <cstddef>
#include <utility>

namespace Zarn::Runtime {
namespace {

bool MethodAgrees(const RequestMatch& request, const RouteInfo& route) {
    if (route.method == HttpMethod::None) {
        return true;
    }
    return request.method == route.method && request.customMethod == route.customMethodName;
}

std::size_t CapturedLength(const PathParameters& parameters) {
    std::size_t total = 0;
    for (const auto& [name, value] : parameters) {
        total += value.size();
    }
    return total;
}

}  // namespace

bool SelectRoute(RequestMatch& match, std::span<const CompiledRoute> routes) {
    const CompiledRoute* chosen = nullptr;
    PathParameters chosenParameters;
    std::size_t chosenLength = 0;
    for (const CompiledRoute& candidate : routes) {
        if (candidate.route == nullptr || !MethodAgrees(match, *candidate.route)) {
            continue;
        }
        PathParameters parameters;
        if (!MatchRoute(match.path, candidate, parameters)) {
            continue;
        }
        // Asked before the move below can empty `parameters`. A capture of empty text also totals
        // 0 but does not end the search.
        const bool captureFree = parameters.empty();
        const std::size_t length = CapturedLength(parameters);
        // For "/items/7/accept", "/items/{id}/accept" captures 1 character and "/items/{+rest}"
        // captures 8, so the first wins in either order.
        if (chosen == nullptr || length < chosenLength) {
            chosen = &candidate;
            chosenLength = length;
            chosenParameters = std::move(parameters);
        }
        // Nothing can capture less than nothing.
        if (captureFree) {
            break;
        }
    }
    if (chosen == nullptr) {
        return false;
    }
    match.function = chosen->function;
    match.route = chosen->route;
    match.parameters = std::move(chosenParameters);
    return true;
}

}  // namespace Zarn::Runtime
