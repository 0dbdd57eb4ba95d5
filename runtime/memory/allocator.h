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

void ReadMemoryStats(PluginMemoryStats* stats) noexcept;

}  // namespace Zarn::Runtime
