#pragma once
// Calls the handler of one route. Created at registration, owned by the
// route's RouteInfo and destroyed through Destroy, so that an invoker may
// live in whatever storage its factory chose.
#include <cstdint>
#include <memory>
#include <span>

#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime {

struct CallResult;

class RouteInvoker {
public:
    // Converts the bound arguments into the handler's native arguments and
    // returns them as one opaque block (null when the handler takes none).
    // A conversion failure is recorded in `result`.
    virtual void* Prepare(CallResult& result, std::span<const Value> arguments,
                          std::uint32_t handle) = 0;
    // Calls the handler with a block from Prepare and stores its outcome in
    // `result`.
    virtual void Invoke(CallResult& result, void* arguments, std::uint32_t handle) = 0;
    // Frees a block from Prepare; null is allowed.
    virtual void Release(void* arguments) noexcept = 0;
    // The wrapped handler.
    virtual const void* Target() const noexcept = 0;
    // Classifies the handler's calling form.
    virtual const TypeId& ResultKind() const noexcept = 0;
    virtual void Destroy() noexcept = 0;

protected:
    RouteInvoker() = default;
    // Only Destroy ends an invoker.
    ~RouteInvoker() = default;
};

struct RouteInvokerDeleter {
    void operator()(RouteInvoker* invoker) const noexcept {
        if (invoker != nullptr) {
            invoker->Destroy();
        }
    }
};

using RouteInvokerPtr = std::unique_ptr<RouteInvoker, RouteInvokerDeleter>;

}  // namespace Zarn::Runtime
