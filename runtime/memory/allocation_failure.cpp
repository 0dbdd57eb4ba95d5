/*
 * Numbers the allocation attempts made while the switch is on and tells each caller whether its
 * attempt must fail. Arming clears the tallies and sets the target, and disarming leaves the
 * tallies readable until the next arming.
 */
#include "runtime/memory/allocation_failure.h"

#include <atomic>

namespace Zarn::Runtime {
namespace {

constinit std::atomic<bool> g_armed{false};
constinit std::atomic<std::uint64_t> g_failAt{0};
constinit std::atomic<bool> g_fromThenOn{false};
constinit std::atomic<std::uint64_t> g_seen{0};
constinit std::atomic<std::uint64_t> g_failed{0};
constinit std::atomic<std::uint64_t> g_countedFailed{0};

}  // namespace

void ArmAllocationFailure(std::uint64_t n, AllocationFailure mode) noexcept {
    // Off before the fields change, so that a call arriving meanwhile does not count against
    // half-written settings. With n = 0 it stays off.
    g_armed.store(false, std::memory_order_seq_cst);
    g_seen.store(0);
    g_failed.store(0);
    g_countedFailed.store(0);
    g_failAt.store(n);
    g_fromThenOn.store(mode == AllocationFailure::FromThenOn);
    g_armed.store(n != 0, std::memory_order_seq_cst);
}

std::uint64_t DisarmAllocationFailure() noexcept {
    g_armed.store(false, std::memory_order_seq_cst);
    return g_failed.load();
}

std::uint64_t CountedAllocationFailures() noexcept {
    return g_countedFailed.load();
}

bool AllocationMustFail(bool counted) noexcept {
    if (!g_armed.load(std::memory_order_relaxed)) {
        return false;
    }
    const std::uint64_t seen = g_seen.fetch_add(1) + 1;
    const std::uint64_t at = g_failAt.load();
    // With n = 3, Once fails attempt 3 alone; FromThenOn fails 3, 4, 5 and so on.
    const bool fail = g_fromThenOn.load() ? seen >= at : seen == at;
    if (fail) {
        g_failed.fetch_add(1);
        if (counted) {
            g_countedFailed.fetch_add(1);
        }
    }
    return fail;
}

}  // namespace Zarn::Runtime
