#pragma once
// Room of a reader for what it stages: raw slots that it fills and moves out
// bytewise, never copied or destroyed by the room itself. The first few
// live inline, so that a small document stages without an allocation.
#include <cstddef>
#include <cstring>
#include <new>

#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

template <typename T, std::size_t InlineCount>
class InlineRoom {
public:
    InlineRoom() = default;
    InlineRoom(const InlineRoom&) = delete;
    InlineRoom& operator=(const InlineRoom&) = delete;
    ~InlineRoom() {
        if (slots_ != Inline()) {
            PluginFree(slots_);
        }
    }

    std::size_t Size() const noexcept { return size_; }
    T* Data() noexcept { return slots_; }
    T& operator[](std::size_t index) noexcept { return slots_[index]; }
    // A slot with nothing in it yet; valid until the next Push.
    T& Push() {
        if (size_ == capacity_) {
            Grow();
        }
        return slots_[size_++];
    }
    void Truncate(std::size_t size) noexcept { size_ = size; }
    bool Empty() const noexcept { return size_ == 0; }
    T& Top() noexcept { return slots_[size_ - 1]; }
    void Pop() noexcept { --size_; }

private:
    T* Inline() noexcept { return reinterpret_cast<T*>(storage_); }

    void Grow() {
        const std::size_t capacity = capacity_ * 2;
        void* moved;
        if (slots_ == Inline()) {
            moved = PluginAllocate(capacity * sizeof(T));
            if (moved != nullptr) {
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

    alignas(T) unsigned char storage_[InlineCount * sizeof(T)];
    T* slots_ = Inline();
    std::size_t size_ = 0;
    std::size_t capacity_ = InlineCount;
};

}  // namespace Zarn::Runtime
