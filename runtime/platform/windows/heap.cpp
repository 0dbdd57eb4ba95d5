/*
 * Serves memory requests from the Windows process heap, so a block passed back in must come from
 * that same heap.
 */
#include "runtime/platform/heap.h"

#include <windows.h>

namespace Zarn::Platform {

void* HeapAllocate(std::size_t size) noexcept {
    return HeapAlloc(GetProcessHeap(), 0, size);
}

void* HeapReallocate(void* block, std::size_t size) noexcept {
    // HeapReAlloc refuses a null block; realloc's contract allows it.
    if (block == nullptr) {
        return HeapAllocate(size);
    }
    // On failure this returns null and the old block stays valid and allocated.
    return HeapReAlloc(GetProcessHeap(), 0, block, size);
}

void HeapFree(void* block) noexcept {
    if (block != nullptr) {
        ::HeapFree(GetProcessHeap(), 0, block);
    }
}

std::size_t HeapBlockSize(const void* block) noexcept {
    if (block == nullptr) {
        return 0;
    }
    const SIZE_T size = HeapSize(GetProcessHeap(), 0, block);
    // HeapSize signals failure with the largest SIZE_T.
    return size == static_cast<SIZE_T>(-1) ? 0 : size;
}

}  // namespace Zarn::Platform
