#pragma once
// What the host hands back with every request of one routed function: the
// registry the function belongs to and its route. The RouteTable keeps one per
// route at a fixed address for as long as it lives.
namespace Zarn::Runtime {

class BindingRegistry;
struct RouteInfo;

struct RouteContext {
    BindingRegistry* registry = nullptr;
    const RouteInfo* route = nullptr;
};

}  // namespace Zarn::Runtime
