// The switch of the plug-in's allocation functions, exported for the test
// host: arm it to make the n-th allocation fail once or from then on, read
// the counters the way GetMemoryStats does, also when no plug-in object
// exists.
#include <cstdint>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocation_failure.h"
#include "runtime/memory/allocator.h"
#include "runtime/platform/symbol_export.h"

extern "C" KEL_EXPORT void kel_allocation_switch_arm(std::uint64_t n, int fromThenOn) {
    Zarn::Runtime::ArmAllocationFailure(n, fromThenOn != 0
                                               ? Zarn::Runtime::AllocationFailure::FromThenOn
                                               : Zarn::Runtime::AllocationFailure::Once);
}

extern "C" KEL_EXPORT std::uint64_t kel_allocation_switch_disarm() {
    return Zarn::Runtime::DisarmAllocationFailure();
}

extern "C" KEL_EXPORT std::uint64_t kel_allocation_switch_counted_failures() {
    return Zarn::Runtime::CountedAllocationFailures();
}

extern "C" KEL_EXPORT void kel_allocation_switch_stats(Zarn::Runtime::PluginMemoryStats* stats) {
    Zarn::Runtime::ReadMemoryStats(stats);
}
