#include "runtime/platform/virtual_memory.h"

#include <windows.h>

#include <cstdint>

namespace Zarn::Platform {
namespace {

std::size_t AllocationGranularity() noexcept {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwAllocationGranularity;
}

void* ReserveAndCommit(void* at, std::size_t size) noexcept {
    return VirtualAlloc(at, size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

}  // namespace

void* ReserveRegion(std::size_t size, std::size_t alignment) noexcept {
    static const std::size_t granularity = AllocationGranularity();
    if (alignment <= granularity) {
        // Every reservation starts on the allocation granularity (64 KiB).
        return ReserveAndCommit(nullptr, size);
    }
    // A larger alignment: find a free span big enough to hold an aligned
    // region, give it back and take the aligned part of it. Another thread
    // may take the span in between, so try a few times.
    for (int attempt = 0; attempt < 8; ++attempt) {
        void* probe = VirtualAlloc(nullptr, size + alignment, MEM_RESERVE, PAGE_NOACCESS);
        if (probe == nullptr) {
            return nullptr;
        }
        const auto start = reinterpret_cast<std::uintptr_t>(probe);
        const std::uintptr_t aligned =
            (start + alignment - 1) & ~(static_cast<std::uintptr_t>(alignment) - 1);
        VirtualFree(probe, 0, MEM_RELEASE);
        if (void* region = ReserveAndCommit(reinterpret_cast<void*>(aligned), size)) {
            return region;
        }
    }
    return nullptr;
}

void ReleaseRegion(void* region, std::size_t /*size*/) noexcept {
    // A release gives back the whole reservation made by one VirtualAlloc.
    if (region != nullptr) {
        VirtualFree(region, 0, MEM_RELEASE);
    }
}

}  // namespace Zarn::Platform
