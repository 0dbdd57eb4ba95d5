#pragma once
// A host operation as the plug-in calls it. The plug-in's frames belong to a
// C++ runtime of its own, so nothing thrown inside the host (running out of
// memory while copying a path or a log line) may unwind into them: the
// operation answers -1 instead, and the plug-in carries on.
#include <cstdint>

namespace Zarn::KelHost {

template <auto Operation>
struct GuardedOperation;

template <typename... Args, std::int32_t (*Operation)(Args...)>
struct GuardedOperation<Operation> {
    static std::int32_t Call(Args... args) noexcept {
        try {
            return Operation(args...);
        } catch (...) {
            return -1;
        }
    }
};

template <auto Operation>
constexpr auto Guarded = &GuardedOperation<Operation>::Call;

}  // namespace Zarn::KelHost
