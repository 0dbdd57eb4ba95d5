#pragma once
// Runs an operation with allocation k failing, for k = 1, 2, ... until a run
// reaches no failing allocation, first with allocation k failing once, then
// with every allocation failing from k on. Each run must end in success or
// in the operation's stated failure (the run checks which), and must give
// back everything: the counters of the allocation functions read the same
// before the run's setup and after its state is gone.
//
//   const SweepFigures figures = SweepAllocations(allocationSwitch,
//       [] { return std::make_unique<State>(); },        // unarmed
//       [](State& state) { return Operation(state); });   // armed: true ok,
//                                                          // false failed as stated
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>

#include "runtime/abi/memory_stats.h"

namespace Zarn::TestSupport {

struct AllocationSwitch {
    void (*arm)(std::uint64_t n, bool fromThenOn);
    std::uint64_t (*disarm)();  // failures made since armed
    // Of those, the ones the counters saw: each counts as one allocation
    // without bytes and no free.
    std::uint64_t (*countedFailures)();
    Runtime::PluginMemoryStats (*stats)();
};

struct SweepFigures {
    std::uint64_t points = 0;  // allocations the operation makes: k failed once, for k = 1..points
    std::uint64_t runs = 0;    // runs in both modes, the final clean ones included
    std::uint64_t failedRuns = 0;
    std::uint64_t leakingRuns = 0;
};

inline std::string Describe(const char* operation, const SweepFigures& f) {
    return std::string(operation) + ": " + std::to_string(f.points) + " allocation points, " +
           std::to_string(f.runs) + " runs, " + std::to_string(f.leakingRuns) + " leaking";
}

// `setup` makes the state a run consumes (a unique_ptr or another owner);
// `run(state)` is the armed part. The state is destroyed unarmed.
template <typename Setup, typename Run>
SweepFigures SweepAllocations(const AllocationSwitch& allocation, Setup setup, Run run,
                              std::uint64_t limit = 20000) {
    SweepFigures figures;
    {
        // Caches that fill on first use (spare arenas, reader scratch, the
        // page pool's tables) are not what a run leaves behind.
        auto state = setup();
        EXPECT_TRUE(run(*state)) << "the operation fails without any failing allocation";
    }
    // Nor are those that fill on a failure path's first use (the log's
    // group table when the first error line is written): one pass with
    // allocation k failing once, for each k, reaches each path once.
    for (std::uint64_t k = 1; k <= limit; ++k) {
        auto state = setup();
        allocation.arm(k, false);
        (void)run(*state);
        if (allocation.disarm() == 0) {
            break;
        }
    }
    for (const bool fromThenOn : {false, true}) {
        for (std::uint64_t k = 1;; ++k) {
            if (k > limit) {
                ADD_FAILURE() << "still failing allocations after " << limit << " points";
                return figures;
            }
            SCOPED_TRACE("allocation " + std::to_string(k) + (fromThenOn ? " on" : " once") +
                         " failing");
            const Runtime::PluginMemoryStats before = allocation.stats();
            std::uint64_t failures = 0;
            std::uint64_t counted = 0;
            bool ok = false;
            {
                auto state = setup();
                allocation.arm(k, fromThenOn);
                ok = run(*state);
                failures = allocation.disarm();
                counted = allocation.countedFailures();
            }
            const Runtime::PluginMemoryStats after = allocation.stats();
            ++figures.runs;
            const bool balanced =
                after.allocations - after.frees == before.allocations - before.frees + counted &&
                after.bytesAllocated - after.bytesFreed ==
                    before.bytesAllocated - before.bytesFreed;
            if (!balanced) {
                ++figures.leakingRuns;
                ADD_FAILURE() << "allocation " << k << (fromThenOn ? " on" : " once")
                              << " failing left "
                              << (after.allocations - after.frees) -
                                     (before.allocations - before.frees) - counted
                              << " blocks and "
                              << (after.bytesAllocated - after.bytesFreed) -
                                     (before.bytesAllocated - before.bytesFreed)
                              << " bytes behind";
            }
            if (failures == 0) {
                EXPECT_TRUE(ok) << "a run without a failing allocation failed (k = " << k << ")";
                if (!fromThenOn) {
                    figures.points = k - 1;
                }
                break;
            }
            if (!ok) {
                ++figures.failedRuns;
            }
        }
    }
    return figures;
}

}  // namespace Zarn::TestSupport
