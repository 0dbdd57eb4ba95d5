#pragma once
// A growable array whose first InlineCount slots live inside the object
// itself, so that a small document, a shallow tree or a short walk takes no
// allocation; past them it grows geometrically through the plug-in's
// allocation functions (counted like every other allocation) and throws
// std::bad_alloc when they fail, leaving its contents as they were.
//
// The buffer moves its slots bytewise when it grows and never constructs,
// copies or destroys them: what a slot holds belongs to its user, who fills
// a slot from Push() and takes it back out before Truncate or Pop. That is
// what the readers' staging needs (raw Values and member slots handed over
// to a tree bytewise) and what the walks over a tree need (plain records:
// trees may nest a million levels deep, since the readers build them without
// recursion, so no tree operation may recurse and each keeps its stack here).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

// FirstHeapCount: the capacity of the first allocation (twice the inline
// room unless given), for users whose inline room is empty.
template <typename T, std::size_t InlineCount,
          std::size_t FirstHeapCount = (InlineCount == 0 ? 16 : InlineCount * 2)>
class SmallBuffer {
    static_assert(FirstHeapCount > InlineCount);

public:
    SmallBuffer() noexcept = default;
    SmallBuffer(const SmallBuffer&) = delete;
    SmallBuffer& operator=(const SmallBuffer&) = delete;
    ~SmallBuffer() {
        if (slots_ != Inline()) {
            PluginFree(slots_);
        }
    }

    std::size_t Size() const noexcept { return size_; }
    std::size_t Capacity() const noexcept { return capacity_; }
    bool Empty() const noexcept { return size_ == 0; }
    T* Data() noexcept { return slots_; }
    const T* Data() const noexcept { return slots_; }
    T& operator[](std::size_t index) noexcept { return slots_[index]; }
    const T& operator[](std::size_t index) const noexcept { return slots_[index]; }
    // Valid until the next Push.
    T& Top() noexcept { return slots_[size_ - 1]; }

    // A slot with nothing in it yet; valid until the next Push.
    T& Push() {
        if (size_ == capacity_) {
            Grow();
        }
        return slots_[size_++];
    }
    void Push(const T& item) requires std::is_trivially_copyable_v<T> {
        std::memcpy(static_cast<void*>(&Push()), &item, sizeof(T));
    }
    // `count` items copied behind the others.
    void Append(const T* items, std::size_t count) requires std::is_trivially_copyable_v<T> {
        if (count == 0) {
            return;
        }
        Reserve(count);
        std::memcpy(static_cast<void*>(slots_ + size_), items, count * sizeof(T));
        size_ += count;
    }
    // Room for `count` more slots than there are, for a user that writes
    // them through Data() and then sets the size with Resize.
    void Reserve(std::size_t count) {
        if (capacity_ - size_ < count) {
            if (count > SIZE_MAX - size_) {
                throw std::bad_alloc();
            }
            Grow(size_ + count);
        }
    }

    // The top item, taken out.
    T Pop() noexcept requires std::is_trivially_copyable_v<T> {
        --size_;
        T item;
        std::memcpy(static_cast<void*>(&item), static_cast<const void*>(slots_ + size_), sizeof(T));
        return item;
    }
    // Forgets the top slot; its user has taken out what it held.
    void Pop() noexcept requires(!std::is_trivially_copyable_v<T>) { --size_; }
    void Truncate(std::size_t size) noexcept { size_ = size; }
    // Up to the capacity, over slots written through Data().
    void Resize(std::size_t size) noexcept { size_ = size; }

private:
    T* Inline() noexcept { return reinterpret_cast<T*>(storage_); }

    // At least `least` slots, and at least twice as many as before. Out of
    // line: it is rare, and inlined into every Push it would crowd the
    // loops that push.
    [[gnu::noinline]] void Grow(std::size_t least = 0) {
        std::size_t capacity = std::max(capacity_ * 2, FirstHeapCount);
        while (capacity < least) {
            if (capacity > SIZE_MAX / 2) {
                throw std::bad_alloc();
            }
            capacity *= 2;
        }
        if (capacity > SIZE_MAX / sizeof(T)) {
            throw std::bad_alloc();
        }
        void* moved;
        if (slots_ == Inline()) {
            moved = PluginAllocate(capacity * sizeof(T));
            if (moved != nullptr && size_ != 0) {
                std::memcpy(moved, storage_, size_ * sizeof(T));
            }
        } else {
            moved = PluginReallocate(slots_, capacity * sizeof(T));
        }
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        slots_ = static_cast<T*>(moved);
        capacity_ = capacity;
    }

    alignas(T) unsigned char storage_[InlineCount == 0 ? 1 : InlineCount * sizeof(T)];
    T* slots_ = Inline();
    std::size_t size_ = 0;
    std::size_t capacity_ = InlineCount;
};

}  // namespace Zarn::Runtime
