/*
 * Stores routes by function record and contexts by function name, with one mutex over both maps.
 * The records sit behind unique_ptr, so pointers handed out by the lookups survive rehashing and
 * can be used after the lock is released, until Clear or the destructor drops the records.
 */
#include "runtime/rest/route_table.h"

#include <utility>

#include "runtime/binding/registry.h"
#include "runtime/rest/compiled_route.h"

namespace Zarn::Runtime {

RouteTable::~RouteTable() = default;

RouteTable::Insertion RouteTable::Insert(const BindingFunctionInfo& function,
                                         RouteInvokerPtr invoker) {
    // Built outside the lock; only the map operations hold it.
    auto route = std::make_unique<RouteInfo>();
    route->function = &function;
    route->invoker = std::move(invoker);
    route->argumentLocations.assign(function.arguments.size(), ArgumentLocation::Any);
    RecompileRoute(*route);
    auto context = std::make_unique<RouteContext>();
    context->registry = registry_;
    // Stays right when `route` moves into the map, because moving a unique_ptr leaves the object
    // where it is.
    context->route = route.get();

    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    auto [entry, inserted] = routes_.try_emplace(&function, nullptr);
    if (!inserted) {
        // The unused `route` and `context` were declared before the lock, so they are destroyed
        // after it is released.
        return Insertion{entry->second.get(), false};
    }
    entry->second = std::move(route);
    // A different record with the same name takes over the context entry.
    contexts_.insert_or_assign(function.name, std::move(context));
    return Insertion{entry->second.get(), true};
}

RouteInfo* RouteTable::Find(const BindingFunctionInfo* function) const {
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    const auto entry = routes_.find(function);
    return entry == routes_.end() ? nullptr : entry->second.get();
}

const RouteContext* RouteTable::FindContext(std::string_view functionName) const {
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    // The transparent hash and equality let a string_view be looked up without building a
    // std::string.
    const auto entry = contexts_.find(functionName);
    return entry == contexts_.end() ? nullptr : entry->second.get();
}

std::vector<const RouteInfo*> RouteTable::Snapshot() const {
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    std::vector<const RouteInfo*> routes;
    routes.reserve(routes_.size());
    for (const auto& [function, route] : routes_) {
        routes.push_back(route.get());
    }
    return routes;
}

std::size_t RouteTable::Size() const {
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    return routes_.size();
}

void RouteTable::Clear() {
    decltype(routes_) routes;
    // Declared second and so destroyed first: the contexts go before the routes they point to.
    decltype(contexts_) contexts;
    {
        Platform::LockGuard<Platform::Mutex> lock(mutex_);
        routes.swap(routes_);
        contexts.swap(contexts_);
    }
    // Invokers are destroyed without the lock held.
}

}  // namespace Zarn::Runtime
