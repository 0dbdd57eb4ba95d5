/*
 * Turns a snapshot of the route table into a linked chain of host records. The registry first
 * fills the function part of each record, then a second pass adds the route part, and a last one
 * links the records. The records and location nodes live in the storage object, while the texts
 * stay in the routes, so the host sees pointers into both.
 */
#include "runtime/rest/route_description.h"

#include <string_view>

#include "runtime/binding/registry.h"
#include "runtime/rest/route_table.h"

namespace Zarn::Runtime {

HostApiDescription RouteDescriptionStorage::Describe(BindingRegistry& registry,
                                                     const RouteTable& routes,
                                                     HandleRequestFn requestOperation) {
    // Each route record begins with its function's record: the registry
    // writes those in place, and this adds the route's part.
    const std::vector<const RouteInfo*> snapshot = routes.Snapshot();
    // Sized once, before any address is taken: the registry, the chain and the host all hold
    // pointers into this vector, so it must not grow afterwards.
    routes_.assign(snapshot.size(), HostRouteDescription{});
    locations_.clear();
    std::vector<const BindingFunctionInfo*> functions;
    std::vector<HostFunctionDescription*> functionRecords;
    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        // Both lists grow together, so entry k of one belongs to entry k of the other even when a
        // route without a function is skipped.
        if (snapshot[i]->function != nullptr) {
            functions.push_back(snapshot[i]->function);
            functionRecords.push_back(&routes_[i].function);
        }
    }
    // Must run before the loop below, which overwrites next and context in the same records.
    HostApiDescription description = registry.DescribeApi(functions, functionRecords);

    for (std::size_t i = 0; i < snapshot.size(); ++i) {
        const RouteInfo& route = *snapshot[i];
        HostRouteDescription& record = routes_[i];
        const std::string_view name =
            route.function != nullptr ? std::string_view(route.function->name) : std::string_view();
        record.function.next = nullptr;
        const RouteContext* context = routes.FindContext(name);
        record.function.context = const_cast<RouteContext*>(context);
        record.requestOperation = requestOperation;

        // A deque keeps its existing elements in place when it grows at the end, and each inner
        // vector has its final size from the start, so node pointers of earlier routes stay valid.
        auto& nodes = locations_.emplace_back(route.argumentLocations.size());
        for (std::size_t n = 0; n < nodes.size(); ++n) {
            nodes[n].location = static_cast<std::uint32_t>(route.argumentLocations[n]);
            // Three arguments link as 0 to 1 to 2, with null after the last.
            nodes[n].next = n + 1 < nodes.size() ? &nodes[n + 1] : nullptr;
        }
        record.argumentLocations = nodes.empty() ? nullptr : nodes.data();
        record.pathTemplate = route.pathTemplate.c_str();
        const auto method = static_cast<std::uint32_t>(route.method);
        // A code outside 1..8 reaches the host as 0, the value for no particular method.
        record.method = method >= 1 && method <= 8 ? method : 0;
        record.flag = 0;
        record.texts = nullptr;
        record.textCount = 0;
        record.customMethodName = route.customMethodName.c_str();
    }
    // Links every record in snapshot order, including those without a function. Writing the bound
    // as i + 1 avoids the wrap that size() - 1 would give for an empty list.
    for (std::size_t i = 0; i + 1 < routes_.size(); ++i) {
        routes_[i].function.next = &routes_[i + 1].function;
    }
    // Replaces the registry's own list head and count, since the chain can hold more records than
    // the registry was given.
    description.functions = routes_.empty() ? nullptr : &routes_.front().function;
    description.functionCount = static_cast<std::uint32_t>(routes_.size());
    return description;
}

HostApiDescription DescribeRoutes(BindingRegistry& registry, const RouteTable& routes,
                                  RouteDescriptionStorage& storage,
                                  HandleRequestFn requestOperation) {
    return storage.Describe(registry, routes, requestOperation);
}

}  // namespace Zarn::Runtime
