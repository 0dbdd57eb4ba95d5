#pragma once
// The plug-ins a thread is inside of, innermost last: a plug-in waiting in
// SendRequest for another one stays on its thread's chain until the answer
// comes back. A request that would enter a plug-in already on the chain could
// only wait for itself (a plug-in may hold a lock across the call), and a
// chain without bound could exhaust the thread's stack; both are refused
// before the call.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Zarn::KelHost {

inline constexpr std::size_t kMaxCallDepth = 8;

class CallChain {
public:
    struct Link {
        std::uint32_t handle;
        std::string_view name;  // outlives the link: the plug-in's own name
    };

    // Puts the plug-in on this thread's chain for the lifetime of the object.
    CallChain(std::uint32_t handle, std::string_view name);
    ~CallChain();
    CallChain(const CallChain&) = delete;
    CallChain& operator=(const CallChain&) = delete;

    static bool Contains(std::uint32_t handle);
    static bool Innermost(std::uint32_t handle);
    static std::size_t Depth();
    // "a -> b -> c" for the chain, then `next`.
    static std::string Describe(std::string_view next);
};

}  // namespace Zarn::KelHost
