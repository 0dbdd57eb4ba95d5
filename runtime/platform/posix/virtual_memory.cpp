/*
 * Maps aligned regions with mmap by over-allocating and unmapping the surplus, so exactly size
 * bytes remain for ReleaseRegion to unmap.
 */
#include "runtime/platform/virtual_memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace Zarn::Platform {

void* ReserveRegion(std::size_t size, std::size_t alignment) noexcept {
    // mmap only promises page alignment: map a little more and trim both ends.
    const std::size_t span = size + alignment;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) {
        return nullptr;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // Rounds up to the next multiple: start 0x7000 with size and alignment 0x10000 gives 0x10000,
    // a head of 0x9000 and a tail of 0x7000. An aligned start leaves no head.
    const std::uintptr_t aligned =
        (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
    const std::size_t head = aligned - start;
    const std::size_t tail = span - head - size;
    if (head != 0) {
        munmap(raw, head);
    }
    if (tail != 0) {
        munmap(reinterpret_cast<void*>(aligned + size), tail);
    }
    return reinterpret_cast<void*>(aligned);
}

void ReleaseRegion(void* region, std::size_t size) noexcept {
    if (region != nullptr) {
        munmap(region, size);
    }
}

}  // namespace Zarn::Platform
