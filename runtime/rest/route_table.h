#pragma once
// The routes of one registry: a RouteInfo per routed function and, keyed by
// function name, the context pair the host receives for it. Lives next to
// the registry it refers to and must not outlive it. One mutex of its own
// guards lookup, creation and snapshots; a RouteInfo is filled in by its
// RouteBuilder during registration and read-only once the API is described.
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/platform/lock.h"
#include "runtime/rest/route_context.h"
#include "runtime/rest/route_info.h"
#include "runtime/rest/route_invoker.h"

namespace Zarn::Runtime {

class BindingRegistry;
struct BindingFunctionInfo;

class RouteTable {
public:
    explicit RouteTable(BindingRegistry& registry) noexcept : registry_(&registry) {}
    ~RouteTable();
    RouteTable(const RouteTable&) = delete;
    RouteTable& operator=(const RouteTable&) = delete;

    BindingRegistry& Registry() const noexcept { return *registry_; }

    struct Insertion {
        RouteInfo* route = nullptr;
        // False when the function already had a route; that route is kept
        // and the offered invoker is destroyed.
        bool created = false;
    };

    // A new route starts with one Any location per argument of `function`.
    Insertion Insert(const BindingFunctionInfo& function, RouteInvokerPtr invoker);

    RouteInfo* Find(const BindingFunctionInfo* function) const;
    const RouteContext* FindContext(std::string_view functionName) const;

    // The routes in the table's own (arbitrary) order; the records are
    // shared, not copied.
    std::vector<const RouteInfo*> Snapshot() const;
    std::size_t Size() const;

    // Drops every route and context. For the owner when it resets the
    // registry, whose function records the routes refer to.
    void Clear();

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };

    BindingRegistry* registry_;
    mutable Platform::Mutex mutex_;
    std::unordered_map<const BindingFunctionInfo*, std::unique_ptr<RouteInfo>> routes_;
    std::unordered_map<std::string, std::unique_ptr<RouteContext>, TextHash, std::equal_to<>>
        contexts_;
};

}  // namespace Zarn::Runtime
