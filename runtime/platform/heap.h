#pragma once
// The process heap. Stands in for the system heap the plug-in was first
// written against; the allocation counters need the usable size of a block.
#include <cstddef>

namespace Zarn::Platform {

void* HeapAllocate(std::size_t size) noexcept;
void* HeapReallocate(void* block, std::size_t size) noexcept;
void HeapFree(void* block) noexcept;
// Usable size of a block returned by the functions above; 0 for null.
std::size_t HeapBlockSize(const void* block) noexcept;

}  // namespace Zarn::Platform
