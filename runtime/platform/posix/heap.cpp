/*
 * Forwards to the C library's allocator; block sizes come from malloc_usable_size, so they can
 * exceed what was requested.
 */
#include "runtime/platform/heap.h"

#include <malloc.h>

#include <cstdlib>

namespace Zarn::Platform {

void* HeapAllocate(std::size_t size) noexcept {
    return std::malloc(size);
}

void* HeapReallocate(void* block, std::size_t size) noexcept {
    return std::realloc(block, size);
}

void HeapFree(void* block) noexcept {
    std::free(block);
}

std::size_t HeapBlockSize(const void* block) noexcept {
    return block == nullptr ? 0 : malloc_usable_size(const_cast<void*>(block));
}

}  // namespace Zarn::Platform
