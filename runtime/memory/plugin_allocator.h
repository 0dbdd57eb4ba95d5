#pragma once
// A standard-library allocator over the plug-in's counting allocation
// functions, for containers whose memory must be visible in the counters
// even where the global operator new is not replaced (tests, tools).
#include <cstddef>
#include <new>

#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

template <typename T>
class PluginAllocator {
public:
    using value_type = T;

    PluginAllocator() noexcept = default;
    template <typename U>
    PluginAllocator(const PluginAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

    T* allocate(std::size_t count) {
        void* block = PluginAllocate(count * sizeof(T));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(block);
    }
    void deallocate(T* block, std::size_t) noexcept { PluginFree(block); }

    template <typename U>
    bool operator==(const PluginAllocator<U>&) const noexcept {
        return true;
    }
};

}  // namespace Zarn::Runtime
