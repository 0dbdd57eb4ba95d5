#pragma once
// The plug-in's allocation functions. Every allocation of the runtime goes
// through them so the host can read the counters (PluginMemoryStats) through
// GetMemoryStats. Byte counts are usable block sizes as the heap reports them.
#include <cstddef>

namespace Zarn::Runtime {

struct PluginMemoryStats;

void* PluginAllocate(std::size_t size) noexcept;
void* PluginReallocate(void* block, std::size_t size) noexcept;
void PluginFree(void* block) noexcept;
// Copy of a NUL-terminated text (null gives null).
char* PluginDuplicateText(const char* text) noexcept;
std::size_t PluginBlockSize(const void* block) noexcept;

// A block that a cache of the runtime keeps for its next use instead of
// freeing it, with its PluginBlockSize: counted as freed while it waits and
// as allocated again when it is taken back, so that the figures show what
// is in use.
void CountBlockKept(std::size_t bytes) noexcept;
void CountBlockReused(std::size_t bytes) noexcept;

void ReadMemoryStats(PluginMemoryStats* stats) noexcept;

}  // namespace Zarn::Runtime
