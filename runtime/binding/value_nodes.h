#pragma once
// The arena records behind the containers of a Value. Private to the value
// model's sources.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/binding/byte_compare.h"
#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"

namespace Zarn::Runtime {

// A collection's elements follow this header in one block, from the arena's
// blocks or its outside blocks (see ValueArena::ArrayInPool); the block
// moves as it grows, with its nodes (a Value holds no pointer to itself). A
// collection with no room yet points at the shared EmptyCollection(), which
// is never written.
//
// A collection made at its final size of at most kTightElements (a
// coordinate pair, a small tuple from a reader or a copy) has no header: the
// node points at its elements, a block of exactly their size, with the size
// in the low bits of the address (blocks are 8-aligned, so a header's
// address has none). In a document of coordinate pairs the header would be
// a fifth of the tree. Whatever changes such a collection's size gives it a
// header first.
inline constexpr std::uintptr_t kTightSizeMask = 7;
inline constexpr std::size_t kTightElements = kTightSizeMask;

struct alignas(8) CollectionData {
    std::uint32_t size;
    std::uint32_t capacity : 31;
    std::uint32_t outside : 1;  // the block is an outside block

    Value* Elements() noexcept { return reinterpret_cast<Value*>(this + 1); }
    const Value* Elements() const noexcept { return reinterpret_cast<const Value*>(this + 1); }
};
static_assert(sizeof(CollectionData) % alignof(Value) == 0);

CollectionData* EmptyCollection() noexcept;

struct MemberSlot {
    InternedString* name;
    Value value;
};

// The members of a structure follow this header in one block, as the
// elements of a collection do, and move with it; a structure with no room
// yet points at the shared EmptyStructure(), which is never written. The
// slots hold two runs, each ascending by the unsigned bytes of the names:
// [0, sorted) and [sorted, count), no name in both. Most structures only
// ever have the first run: members that arrive in order are appended to it,
// and a small structure takes any insert there directly. A large structure
// filled out of order inserts into the second run, which is merged into the
// first when it outgrows about the square root of the first, so that no
// insert moves more than a few hundred slots and iteration never needs to
// sort. Slots move when other members are inserted (see Value::Member).
struct StructureNode {
    std::uint32_t count;
    std::uint32_t sorted;
    std::uint32_t capacity : 31;
    std::uint32_t outside : 1;  // the block is an outside block
    std::uint32_t reserved;     // keeps the slots at their alignment on every system

    MemberSlot* Slots() noexcept { return reinterpret_cast<MemberSlot*>(this + 1); }
    const MemberSlot* Slots() const noexcept {
        return reinterpret_cast<const MemberSlot*>(this + 1);
    }
};
static_assert(sizeof(StructureNode) % alignof(MemberSlot) == 0);

StructureNode* EmptyStructure() noexcept;

// Structures of at most this many members keep a single run.
inline constexpr std::uint32_t kSingleRunMembers = 32;

inline int CompareNames(const InternedString* name, std::string_view text) noexcept {
    return CompareBytes(name->Text(), name->length, text.data(), text.size());
}

// The slot named `name`, or null.
const MemberSlot* FindMemberSlot(const StructureNode* structure, std::string_view name) noexcept;

// Where `name` is or would go in the run [first, last): the first slot whose
// name is not below it.
std::uint32_t LowerBound(const MemberSlot* slots, std::uint32_t first, std::uint32_t last,
                         std::string_view name) noexcept;

// Merges the second run into the first once it has outgrown its bound.
// Leaves both runs as they are when the scratch room cannot be had: only
// the speed of later inserts depends on the merge.
void MergeMemberRuns(StructureNode* structure) noexcept;

}  // namespace Zarn::Runtime
