#pragma once
// The allocation counters as the host reads them through GetMemoryStats.
//
// Ownership: the host owns the record; the plug-in only fills it.
#include <cstddef>
#include <cstdint>

namespace Zarn::Runtime {

#pragma pack(push, 1)

struct PluginMemoryStats {
    std::uint64_t peakBytesInUse;
    std::uint64_t liveBlocksAtPeak;
    std::uint64_t bytesAllocated;
    std::uint64_t allocations;
    std::uint64_t bytesFreed;
    std::uint64_t frees;
    std::uint32_t zero0;
    std::uint32_t zero1;
};

#pragma pack(pop)

static_assert(sizeof(PluginMemoryStats) == 56);
static_assert(offsetof(PluginMemoryStats, peakBytesInUse) == 0);
static_assert(offsetof(PluginMemoryStats, liveBlocksAtPeak) == 8);
static_assert(offsetof(PluginMemoryStats, bytesAllocated) == 16);
static_assert(offsetof(PluginMemoryStats, allocations) == 24);
static_assert(offsetof(PluginMemoryStats, bytesFreed) == 32);
static_assert(offsetof(PluginMemoryStats, frees) == 40);
static_assert(offsetof(PluginMemoryStats, zero0) == 48);
static_assert(offsetof(PluginMemoryStats, zero1) == 52);

}  // namespace Zarn::Runtime
