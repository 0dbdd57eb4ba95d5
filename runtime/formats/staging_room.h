#pragma once
// The room in which a reader stages the children of its open containers,
// for readers that learn how many children a container has only when it
// closes: each container then gets an array of exactly their number in one
// go (ValueAssembly) instead of arrays that grow geometrically as children
// arrive. Children lie side by side in raw MemberSlot records (the name
// unused for elements), in the order they arrived; those of the innermost
// open container are on top. Everything staged belongs to the tree of the
// root the room was made for, and the room gives back whatever is still
// staged when it goes (an abandoned document).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/memory/allocator.h"
#include "runtime/memory/small_buffer.h"

namespace Zarn::Runtime {

class StagingRoom {
public:
    explicit StagingRoom(Value& root) noexcept : root_(&root) {}
    StagingRoom(const StagingRoom&) = delete;
    StagingRoom& operator=(const StagingRoom&) = delete;
    ~StagingRoom() { Release(0); }

    std::size_t Size() const noexcept { return slots_.Size(); }
    MemberSlot& operator[](std::size_t index) noexcept { return slots_[index]; }
    const MemberSlot& operator[](std::size_t index) const noexcept { return slots_[index]; }

    // A new empty child on top, named `name` (a reference the room takes
    // over, also when it throws) or null for an element. The slot is valid
    // until the next Push.
    MemberSlot& Push(InternedString* name) {
        MemberSlot* slot;
        try {
            slot = &slots_.Push();
        } catch (...) {
            if (name != nullptr) {
                ValueAssembly::ReleaseName(*root_, name);
            }
            throw;
        }
        slot->name = name;
        ValueAssembly::InitStaged(*root_, &slot->value);
        return *slot;
    }

    // Hands the children staged from `start` up to the top to `owner` as its
    // elements, after those it already holds when it is a collection. On
    // failure (memory) the room keeps them.
    void HandElementsTo(Value& owner, std::size_t start) {
        MemberSlot* first = slots_.Data() + start;
        const std::size_t count = slots_.Size() - start;
        // Elements are Values side by side: gather them over the slots first
        // (a Value holds no pointer to itself, so it moves bytewise).
        auto* elements = reinterpret_cast<Value*>(static_cast<void*>(first));
        for (std::size_t i = 0; i < count; ++i) {
            std::memmove(static_cast<void*>(elements + i), static_cast<void*>(&first[i].value),
                         sizeof(Value));
        }
        try {
            if (owner.Kind() == ValueKind::Collection && owner.Size() != 0) {
                ValueAssembly::AppendElements(owner, elements, count);
            } else {
                ValueAssembly::AdoptElements(owner, elements, count);
            }
        } catch (...) {
            // Back into their slots, so that the room still owns them.
            for (std::size_t i = count; i-- > 0;) {
                std::memmove(static_cast<void*>(&first[i].value), static_cast<void*>(elements + i),
                             sizeof(Value));
                first[i].name = nullptr;
            }
            throw;
        }
        slots_.Truncate(start);
    }

    // Hands the members staged from `start` up to the top, whose names are
    // distinct, to the empty `owner`, sorted by name. On failure (memory)
    // the room keeps them.
    void HandMembersTo(Value& owner, std::size_t start) {
        MemberSlot* first = slots_.Data() + start;
        const std::size_t count = slots_.Size() - start;
        if (count <= kInsertionSortMembers) {
            InsertionSort(first, count);
            ValueAssembly::AdoptMembers(owner, first, count);
        } else {
            AdoptSorted(owner, first, count);
        }
        slots_.Truncate(start);
    }

private:
    // Up to this many members an insertion sort moving whole slots costs
    // less than sorting an order apart.
    static constexpr std::size_t kInsertionSortMembers = 32;

    void Release(std::size_t start) noexcept {
        for (std::size_t i = start; i < slots_.Size(); ++i) {
            if (slots_[i].name != nullptr) {
                ValueAssembly::ReleaseName(*root_, slots_[i].name);
            }
            slots_[i].value.Clear();
        }
        slots_.Truncate(start);
    }

    static bool Before(const MemberSlot* a, const MemberSlot* b) noexcept {
        return CompareNames(a->name, b->name->View()) < 0;
    }

    // Moves slots bytewise.
    static void InsertionSort(MemberSlot* slots, std::size_t count) noexcept {
        alignas(MemberSlot) unsigned char held[sizeof(MemberSlot)];
        for (std::size_t i = 1; i < count; ++i) {
            std::size_t at = i;
            while (at != 0 && Before(&slots[i], &slots[at - 1])) {
                --at;
            }
            if (at == i) {
                continue;
            }
            std::memcpy(held, static_cast<void*>(&slots[i]), sizeof(MemberSlot));
            std::memmove(static_cast<void*>(&slots[at + 1]), static_cast<void*>(&slots[at]),
                         (i - at) * sizeof(MemberSlot));
            std::memcpy(static_cast<void*>(&slots[at]), held, sizeof(MemberSlot));
        }
    }

    // Sorts an order of the slots, lays the slots out in it in scratch room
    // and adopts from there; the slots stay where they were until then.
    static void AdoptSorted(Value& owner, MemberSlot* slots, std::size_t count) {
        std::vector<const MemberSlot*> order(count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = &slots[i];
        }
        std::sort(order.begin(), order.end(), Before);
        auto* sorted = static_cast<MemberSlot*>(PluginAllocate(count * sizeof(MemberSlot)));
        if (sorted == nullptr) {
            throw std::bad_alloc();
        }
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(static_cast<void*>(&sorted[i]), static_cast<const void*>(order[i]),
                        sizeof(MemberSlot));
        }
        try {
            ValueAssembly::AdoptMembers(owner, sorted, count);
        } catch (...) {
            PluginFree(sorted);
            throw;
        }
        PluginFree(sorted);
    }

    Value* root_;
    // Nothing inline; the first allocation has room for 64 children.
    SmallBuffer<MemberSlot, 0, 64> slots_;
};

}  // namespace Zarn::Runtime
