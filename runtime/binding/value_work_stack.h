#pragma once
// The explicit stack behind every walk over a value tree. Trees may nest a
// million levels deep (a reader builds them without recursion), so no tree
// operation may recurse; the first few entries live inline so shallow trees
// cost no allocation.
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>

#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

template <typename T, std::size_t InlineCount = 32>
class ValueWorkStack {
    static_assert(std::is_trivially_copyable_v<T>);

public:
    ValueWorkStack() noexcept = default;
    ValueWorkStack(const ValueWorkStack&) = delete;
    ValueWorkStack& operator=(const ValueWorkStack&) = delete;
    ~ValueWorkStack() {
        if (items_ != Inline()) {
            PluginFree(items_);
        }
    }

    bool Empty() const noexcept { return size_ == 0; }
    std::size_t Size() const noexcept { return size_; }

    void Push(const T& item) {
        if (size_ == capacity_) {
            Grow();
        }
        std::memcpy(static_cast<void*>(items_ + size_), &item, sizeof(T));
        ++size_;
    }

    T Pop() noexcept {
        --size_;
        T item;
        std::memcpy(static_cast<void*>(&item), items_ + size_, sizeof(T));
        return item;
    }

    // Valid until the next Push.
    T& Top() noexcept { return items_[size_ - 1]; }

private:
    T* Inline() noexcept { return reinterpret_cast<T*>(storage_); }

    void Grow() {
        const std::size_t grown = capacity_ * 2;
        void* moved;
        if (items_ == Inline()) {
            moved = PluginAllocate(grown * sizeof(T));
            if (moved != nullptr) {
                std::memcpy(moved, storage_, size_ * sizeof(T));
            }
        } else {
            moved = PluginReallocate(items_, grown * sizeof(T));
        }
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        items_ = static_cast<T*>(moved);
        capacity_ = grown;
    }

    alignas(T) unsigned char storage_[InlineCount * sizeof(T)];
    T* items_ = Inline();
    std::size_t size_ = 0;
    std::size_t capacity_ = InlineCount;
};

}  // namespace Zarn::Runtime
