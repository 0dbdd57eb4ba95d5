// The two sorted runs behind structures: lookups search both, an insert
// moves at most one run's tail, and the second run is merged into the first
// as it grows.
#include <cstring>

#include "runtime/binding/value_nodes.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

std::uint32_t LowerBound(const MemberSlot* slots, std::uint32_t first, std::uint32_t last,
                         std::string_view name) noexcept {
    while (first < last) {
        const std::uint32_t middle = first + (last - first) / 2;
        if (CompareNames(slots[middle].name, name) < 0) {
            first = middle + 1;
        } else {
            last = middle;
        }
    }
    return first;
}

const MemberSlot* FindMemberSlot(const StructureNode* structure, std::string_view name) noexcept {
    const MemberSlot* slots = structure->Slots();
    std::uint32_t at = LowerBound(slots, 0, structure->sorted, name);
    if (at != structure->sorted && CompareNames(slots[at].name, name) == 0) {
        return &slots[at];
    }
    if (structure->count == structure->sorted) {
        return nullptr;
    }
    at = LowerBound(slots, structure->sorted, structure->count, name);
    if (at != structure->count && CompareNames(slots[at].name, name) == 0) {
        return &slots[at];
    }
    return nullptr;
}

void MergeMemberRuns(StructureNode* structure) noexcept {
    const std::uint32_t tail = structure->count - structure->sorted;
    if (tail == 0) {
        return;
    }
    auto* scratch =
        static_cast<MemberSlot*>(PluginAllocate(std::size_t{tail} * sizeof(MemberSlot)));
    if (scratch == nullptr) {
        return;
    }
    MemberSlot* slots = structure->Slots();
    // Slots hold no pointer to themselves, so they move bytewise. Merging from
    // the back fills the array's end first, which only the second run (now
    // in the scratch room) occupied.
    std::memcpy(static_cast<void*>(scratch), static_cast<const void*>(slots + structure->sorted),
                std::size_t{tail} * sizeof(MemberSlot));
    std::uint32_t first = structure->sorted;
    std::uint32_t second = tail;
    std::uint32_t out = structure->count;
    while (second != 0) {
        const MemberSlot* from;
        if (first != 0 &&
            CompareNames(slots[first - 1].name, scratch[second - 1].name->View()) > 0) {
            from = &slots[--first];
        } else {
            from = &scratch[--second];
        }
        std::memcpy(static_cast<void*>(&slots[--out]), static_cast<const void*>(from),
                    sizeof(MemberSlot));
    }
    structure->sorted = structure->count;
    PluginFree(scratch);
}

}  // namespace Zarn::Runtime
