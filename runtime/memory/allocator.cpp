#include "runtime/memory/allocator.h"

#include <atomic>
#include <cstdint>
#include <cstring>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocation_failure.h"
#include "runtime/platform/heap.h"

namespace Zarn::Runtime {
namespace {

// The counters are plain process-wide atomics; the host may read them from
// any thread at any time.
struct Counters {
    std::atomic<std::uint64_t> peakBytesInUse{0};
    std::atomic<std::uint64_t> liveBlocksAtPeak{0};
    std::atomic<std::uint64_t> bytesAllocated{0};
    std::atomic<std::uint64_t> allocations{0};
    std::atomic<std::uint64_t> bytesFreed{0};
    std::atomic<std::uint64_t> frees{0};
};

// Constant-initialised, so allocations made by other static constructors are
// counted no matter the order in which translation units start.
constinit Counters g_counters;
// Counting starts with the first allocation; before that the other functions
// pass straight to the heap.
constinit std::atomic<bool> g_counting{false};

void CountAllocation(const void* block) noexcept {
    g_counters.bytesAllocated.fetch_add(Platform::HeapBlockSize(block), std::memory_order_relaxed);
    g_counters.allocations.fetch_add(1, std::memory_order_relaxed);
}

void CountFree(const void* block) noexcept {
    g_counters.bytesFreed.fetch_add(Platform::HeapBlockSize(block), std::memory_order_relaxed);
    g_counters.frees.fetch_add(1, std::memory_order_relaxed);
}

// A compare followed by two stores: concurrent allocations may leave the two
// figures slightly apart, which the host tolerates.
void UpdatePeak() noexcept {
    const std::uint64_t inUse = g_counters.bytesAllocated.load(std::memory_order_relaxed) -
                                g_counters.bytesFreed.load(std::memory_order_relaxed);
    if (inUse > g_counters.peakBytesInUse.load(std::memory_order_relaxed)) {
        g_counters.peakBytesInUse.store(inUse, std::memory_order_relaxed);
        g_counters.liveBlocksAtPeak.store(g_counters.allocations.load(std::memory_order_relaxed) -
                                              g_counters.frees.load(std::memory_order_relaxed),
                                          std::memory_order_relaxed);
    }
}

bool Counting() noexcept {
    return g_counting.load(std::memory_order_acquire);
}

}  // namespace

void* PluginAllocate(std::size_t size) noexcept {
    g_counting.store(true, std::memory_order_release);
    void* block = AllocationMustFail() ? nullptr : Platform::HeapAllocate(size);
    CountAllocation(block);
    UpdatePeak();
    return block;
}

void* PluginReallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr) {
        // Nothing is given back, so only the allocation is counted; counting
        // a free here would leave the live-block figure one short. It starts
        // the counting like any first allocation: its later free is counted.
        return PluginAllocate(size);
    }
    if (!Counting()) {
        return Platform::HeapReallocate(block, size);
    }
    if (size == 0) {
        // The heap gives the block back and hands out nothing.
        PluginFree(block);
        return nullptr;
    }
    const std::size_t oldSize = Platform::HeapBlockSize(block);
    void* moved = AllocationMustFail() ? nullptr : Platform::HeapReallocate(block, size);
    if (moved != nullptr) {
        g_counters.bytesFreed.fetch_add(oldSize, std::memory_order_relaxed);
        g_counters.frees.fetch_add(1, std::memory_order_relaxed);
        CountAllocation(moved);
    } else {
        // The old block stays alive and will be freed later: counting it as
        // freed now would count its bytes twice and wrap the bytes in use.
        g_counters.allocations.fetch_add(1, std::memory_order_relaxed);
    }
    UpdatePeak();
    return moved;
}

void PluginFree(void* block) noexcept {
    if (block == nullptr) {
        return;
    }
    if (Counting()) {
        CountFree(block);
    }
    Platform::HeapFree(block);
}

char* PluginDuplicateText(const char* text) noexcept {
    if (text == nullptr) {
        return nullptr;
    }
    const std::size_t size = std::strlen(text) + 1;
    // A copy is an allocation like any other and starts the counting too:
    // left uncounted, its later PluginFree would count a free that has no
    // allocation and wrap the figures the host reads.
    g_counting.store(true, std::memory_order_release);
    auto* copy = static_cast<char*>(AllocationMustFail() ? nullptr : Platform::HeapAllocate(size));
    CountAllocation(copy);
    UpdatePeak();
    if (copy != nullptr) {
        std::memcpy(copy, text, size);
    }
    return copy;
}

std::size_t PluginBlockSize(const void* block) noexcept {
    return Platform::HeapBlockSize(block);
}

void CountBlockKept(std::size_t bytes) noexcept {
    g_counters.bytesFreed.fetch_add(bytes, std::memory_order_relaxed);
    g_counters.frees.fetch_add(1, std::memory_order_relaxed);
}

void CountBlockReused(std::size_t bytes) noexcept {
    g_counters.bytesAllocated.fetch_add(bytes, std::memory_order_relaxed);
    g_counters.allocations.fetch_add(1, std::memory_order_relaxed);
    UpdatePeak();
}

void ReadMemoryStats(PluginMemoryStats* stats) noexcept {
    if (stats == nullptr) {
        return;
    }
    stats->peakBytesInUse = g_counters.peakBytesInUse.load(std::memory_order_relaxed);
    stats->liveBlocksAtPeak = g_counters.liveBlocksAtPeak.load(std::memory_order_relaxed);
    stats->bytesAllocated = g_counters.bytesAllocated.load(std::memory_order_relaxed);
    stats->allocations = g_counters.allocations.load(std::memory_order_relaxed);
    stats->bytesFreed = g_counters.bytesFreed.load(std::memory_order_relaxed);
    stats->frees = g_counters.frees.load(std::memory_order_relaxed);
    stats->zero0 = 0;
    stats->zero1 = 0;
}

}  // namespace Zarn::Runtime
