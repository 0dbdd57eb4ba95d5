#pragma once
// Describes the registry's routed functions to the host as route records.
#include <deque>
#include <string>
#include <vector>

#include "runtime/abi/route_records.h"

namespace Zarn::Runtime {

class BindingRegistry;
class RouteTable;

// What a route description points to; valid until the next Describe or the
// storage's end (the texts point into the registry and the route table).
class RouteDescriptionStorage {
public:
    RouteDescriptionStorage() = default;
    RouteDescriptionStorage(const RouteDescriptionStorage&) = delete;
    RouteDescriptionStorage& operator=(const RouteDescriptionStorage&) = delete;

    // `requestOperation` goes into every route record.
    HostApiDescription Describe(BindingRegistry& registry, const RouteTable& routes,
                                HandleRequestFn requestOperation);

private:
    std::vector<HostRouteDescription> routes_;
    std::deque<std::vector<HostArgumentLocationNode>> locations_;
};

[[nodiscard]] HostApiDescription DescribeRoutes(BindingRegistry& registry, const RouteTable& routes,
                                                RouteDescriptionStorage& storage,
                                                HandleRequestFn requestOperation);

}  // namespace Zarn::Runtime
