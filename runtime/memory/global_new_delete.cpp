// Inside the plug-in's shared object every C++ allocation goes through the
// counting allocation functions, so the host sees the whole library's memory
// in PluginMemoryStats. This file is linked into the plug-in only: in a host
// or test process it would take over that process's operators.
#include <cstddef>
#include <cstdint>
#include <new>

#include "runtime/memory/allocator.h"

namespace {

void* AllocateOrThrow(std::size_t size) {
    // operator new must return a non-null pointer even for size 0, while the heap may answer a
    // zero request with null, which the loop below would take for a failure.
    if (size == 0) {
        size = 1;
    }
    for (;;) {
        if (void* block = Zarn::Runtime::PluginAllocate(size)) {
            return block;
        }
        // Read again on each round, because a handler may install another one or remove itself.
        // The loop ends when an allocation succeeds, when no handler is left or when the handler
        // throws.
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            throw std::bad_alloc();
        }
        handler();
    }
}

void* AllocateNoThrow(std::size_t size) noexcept {
    try {
        // Goes through the throwing version so that the new-handler runs here too; whatever it
        // throws also becomes null, since an exception leaving a noexcept function would end the
        // process.
        return AllocateOrThrow(size);
    } catch (...) {
        return nullptr;
    }
}

// The heap only promises fundamental alignment: over-allocate, and keep the
// heap's own pointer in the word just below the aligned block.
void* AllocateAlignedOrThrow(std::size_t size, std::align_val_t alignment) {
    const auto align = static_cast<std::size_t>(alignment);
    const std::size_t extra = align + sizeof(void*);
    // Without this check the sum below could wrap round and yield a block far smaller than asked
    // for.
    if (size > SIZE_MAX - extra) {
        throw std::bad_alloc();
    }
    void* raw = AllocateOrThrow(size + extra);
    const auto start = reinterpret_cast<std::uintptr_t>(raw) + sizeof(void*);
    // Rounds up to a multiple of align, which works because an alignment is a power of two. With
    // align 64 and raw 0x1010, start is 0x1018 and aligned 0x1040; raw is kept at 0x1038. Starting
    // one pointer above raw guarantees room for that word, and extra covers the largest possible
    // shift.
    const std::uintptr_t aligned = (start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1);
    reinterpret_cast<void**>(aligned)[-1] = raw;
    return reinterpret_cast<void*>(aligned);
}

void* AllocateAlignedNoThrow(std::size_t size, std::align_val_t alignment) noexcept {
    try {
        return AllocateAlignedOrThrow(size, alignment);
    } catch (...) {
        return nullptr;
    }
}

void FreeAligned(void* block) noexcept {
    if (block != nullptr) {
        // The heap knows only the raw pointer, so that is what goes back. A block from an operator
        // without an alignment has no such word below it and must not come here.
        Zarn::Runtime::PluginFree(static_cast<void**>(block)[-1]);
    }
}

}  // namespace

void* operator new(std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new[](std::size_t size) {
    return AllocateOrThrow(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateNoThrow(size);
}
void* operator new(std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* operator new(std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAlignedNoThrow(size, alignment);
}
void* operator new[](std::size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAlignedNoThrow(size, alignment);
}

// The forms without an alignment hand out the heap's own pointer, so it is freed as it is; the
// size is not needed because the counters ask the heap for it.
void operator delete(void* block) noexcept {
    Zarn::Runtime::PluginFree(block);
}
void operator delete[](void* block) noexcept {
    Zarn::Runtime::PluginFree(block);
}
void operator delete(void* block, std::size_t) noexcept {
    Zarn::Runtime::PluginFree(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    Zarn::Runtime::PluginFree(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Zarn::Runtime::PluginFree(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Zarn::Runtime::PluginFree(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete(void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept {
    FreeAligned(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    FreeAligned(block);
}
