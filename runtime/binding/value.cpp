#include "runtime/binding/value.h"

#include <cstring>
#include <new>
#include <utility>

#include "runtime/binding/value_arena.h"
#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/memory/small_buffer.h"

namespace Zarn::Runtime {

namespace {

// Both layouts of a node (see Value) take 16 bytes.
static_assert(sizeof(Value) == 16);
// A collection without a header keeps its size in the address's low bits.
static_assert(kTightSizeMask + 1 == kBlockGranularity);

constinit const Value g_emptyValue;
constinit CollectionData g_emptyCollection{0, 0, 0};
constinit StructureNode g_emptyStructure{0, 0, 0, 0, 0};

// Names and texts are taken up to their first NUL byte. Most are member
// names of a few bytes, for which the library call costs more than the scan.
std::size_t TextLength(const char* text, std::size_t length) noexcept {
    if (length <= 16) {
        for (std::size_t i = 0; i < length; ++i) {
            if (text[i] == '\0') {
                return i;
            }
        }
        return length;
    }
    const void* nul = std::memchr(text, '\0', length);
    return nul == nullptr ? length : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
}

// Staged nodes handed to their container: most are a few (a coordinate
// pair, a record's members), for which a library call costs more than the
// copy. `bytes` is a multiple of 8.
void MoveNodes(void* to, const void* from, std::size_t bytes) noexcept {
    if (bytes > 96) {
        std::memcpy(to, from, bytes);
        return;
    }
    auto* target = static_cast<unsigned char*>(to);
    const auto* source = static_cast<const unsigned char*>(from);
    for (std::size_t at = 0; at < bytes; at += 8) {
        std::memcpy(target + at, source + at, 8);
    }
}

std::string_view TrimAtNul(std::string_view text) noexcept {
    return text.substr(0, TextLength(text.data(), text.size()));
}

}  // namespace

CollectionData* EmptyCollection() noexcept {
    return &g_emptyCollection;
}
StructureNode* EmptyStructure() noexcept {
    return &g_emptyStructure;
}

// Internal operations on nodes, kept out of the public header.
struct ValueAccess {
    struct Pending {
        ValueKind kind;
        void* block;
    };

    static ValueArena* ArenaOf(const Value& value) noexcept { return value.ArenaPtr(); }

    static void InitChild(Value* slot, ValueArena* arena) noexcept {
        // The analyser takes the slot for the start of a smaller block.
        new (slot) Value();  // NOLINT(clang-analyzer-cplusplus.PlacementNew)
        slot->SetArenaPtr(arena);
        slot->SetOwner(false);
    }

    // A fresh child holding a scalar, written in one go: a staged slot has
    // nothing to release.
    static void InitScalar(Value& root, Value* slot, ValueKind kind, Value::Payload payload) {
        EnsureArena(root);
        InitChild(slot, root.ArenaPtr());
        slot->payload_ = payload;
        slot->SetKindBits(kind);
    }

    // `value` is empty.
    static void SetInternedText(Value& value, InternedString* entry) noexcept {
        value.payload_.string = entry;
        value.SetKindBits(ValueKind::String);
    }

    // A collection with a header; see Headed for one that may have none.
    static CollectionData* Collection(const Value& value) noexcept {
        return static_cast<CollectionData*>(value.payload_.block);
    }

    // The elements of a collection in either form (see CollectionData).
    struct ElementRun {
        Value* elements;
        std::uint32_t size;
    };
    static bool IsTight(const void* block) noexcept {
        return (reinterpret_cast<std::uintptr_t>(block) & kTightSizeMask) != 0;
    }
    static ElementRun Run(void* block) noexcept {
        const auto bits = reinterpret_cast<std::uintptr_t>(block);
        if ((bits & kTightSizeMask) != 0) {
            return {reinterpret_cast<Value*>(bits & ~kTightSizeMask),
                    static_cast<std::uint32_t>(bits & kTightSizeMask)};
        }
        auto* data = static_cast<CollectionData*>(block);
        return {data->Elements(), data->size};
    }
    static ElementRun Run(const Value& value) noexcept { return Run(value.payload_.block); }

    // Whether `size` elements, made at once, go without a header.
    static bool FitsTight(const ValueArena& arena, std::size_t size) noexcept {
        return size != 0 && size <= kTightElements && arena.ArrayInPool(size * sizeof(Value));
    }

    // Room for `size` elements, not yet initialised, of the empty collection
    // `value`, without a header.
    static Value* MakeTight(Value& value, std::size_t size) {
        void* block = value.ArenaPtr()->AllocateBlock(size * sizeof(Value));
        value.payload_.block =
            reinterpret_cast<void*>(reinterpret_cast<std::uintptr_t>(block) | size);
        return static_cast<Value*>(block);
    }

    static void FreeElements(ValueArena* arena, void* block) noexcept {
        if (IsTight(block)) {
            const ElementRun run = Run(block);
            arena->FreeBlock(run.elements, run.size * sizeof(Value));
            return;
        }
        auto* data = static_cast<CollectionData*>(block);
        if (data->capacity != 0) {
            FreeArray(arena, data, CollectionBytes(data->capacity), data->outside);
        }
    }

    // The collection's header, given to it first if it has none.
    static CollectionData* Headed(Value& value) {
        if (!IsTight(value.payload_.block)) {
            return Collection(value);
        }
        const ElementRun run = Run(value);
        ValueArena* arena = value.ArenaPtr();
        std::size_t capacity = run.size;
        bool outside = false;
        auto* data = static_cast<CollectionData*>(ResizeArray(
            arena, nullptr, sizeof(CollectionData), 0, capacity, 0, sizeof(Value), outside));
        MoveNodes(data->Elements(), run.elements, run.size * sizeof(Value));
        arena->FreeBlock(run.elements, run.size * sizeof(Value));
        data->size = run.size;
        data->capacity = static_cast<std::uint32_t>(capacity);
        data->outside = outside ? 1 : 0;
        value.payload_.block = data;
        return data;
    }

    // Drops the elements from `count` on, which are empty. A block without
    // a header is freed by its size, so the rest move to a block of theirs.
    static void Shrink(Value& value, std::size_t count) {
        const ElementRun run = Run(value);
        if (count >= run.size) {
            return;
        }
        if (!IsTight(value.payload_.block)) {
            Collection(value)->size = static_cast<std::uint32_t>(count);
            return;
        }
        if (count == 0) {
            value.payload_.block = EmptyCollection();
        } else {
            MoveNodes(MakeTight(value, count), run.elements, count * sizeof(Value));
        }
        value.ArenaPtr()->FreeBlock(run.elements, run.size * sizeof(Value));
    }

    // Room for `size` fresh elements of the empty collection `value`, the
    // header left out when they are few.
    static Value* NewElements(Value& value, std::size_t size) {
        if (size == 0) {
            return nullptr;
        }
        Value* elements;
        if (FitsTight(*value.ArenaPtr(), size)) {
            elements = MakeTight(value, size);
            for (std::size_t i = 0; i < size; ++i) {
                InitChild(&elements[i], value.ArenaPtr());
            }
            return elements;
        }
        Grow(value, size, true);
        Extend(value, size);
        return Collection(value)->Elements();
    }
    static StructureNode* Structure(const Value& value) noexcept {
        return static_cast<StructureNode*>(value.payload_.block);
    }

    static void ReleaseScalar(Value& value) noexcept {
        switch (value.Kind()) {
            case ValueKind::String:
                // The shared empty text belongs to no arena; a root holding it may have none.
                if (value.payload_.string != EmptyInternedString()) {
                    value.ArenaPtr()->ReleaseString(value.payload_.string);
                }
                break;
            case ValueKind::Blob:
                value.ArenaPtr()->FreeBlob(static_cast<BlobNode*>(value.payload_.block));
                break;
            case ValueKind::Enum:
                value.ArenaPtr()->FreeFor(static_cast<EnumValue*>(value.payload_.block));
                break;
            default:
                break;
        }
        value.SetKindBits(ValueKind::Empty);
        value.payload_.unsignedValue = 0;
    }

    // The teardown neither recurses nor allocates: running out of memory
    // must not stop a tree from being given back. It descends into the last
    // container child of each container, releasing the scalars after it,
    // and keeps the way back up in the slot that child leaves behind
    // (pointer reversal): the slot holds the parent's parent, marked with
    // the owner flag, which no child ever carries.
    static bool IsContainer(const Value& value) noexcept {
        return value.Kind() == ValueKind::Collection || value.Kind() == ValueKind::Structure;
    }

    static void WriteLink(Value* slot, const Pending& up) noexcept {
        slot->payload_.block = up.block;
        slot->SetKindBits(up.kind);
        slot->SetOwner(true);
    }

    static Pending TakeLink(Value* slot) noexcept {
        const Pending up{slot->Kind(), slot->payload_.block};
        slot->payload_.unsignedValue = 0;
        slot->SetKindBits(ValueKind::Empty);
        slot->SetOwner(false);
        return up;
    }

    // Releases the scalar children from the end of `container` up to its
    // last container child, which it takes out of the container and
    // returns; null when no child is left. A collection without a header
    // keeps its size (its block is freed by it): its slots are emptied
    // instead, and the link is found by its mark.
    static Value* PopLastContainer(Pending container) noexcept {
        if (container.kind == ValueKind::Collection) {
            if (IsTight(container.block)) {
                const ElementRun run = Run(container.block);
                for (std::size_t i = run.size; i-- > 0;) {
                    Value& child = run.elements[i];
                    if (child.IsRoot() || child.Kind() == ValueKind::Empty) {
                        continue;
                    }
                    if (IsContainer(child)) {
                        return &child;
                    }
                    ReleaseScalar(child);
                }
                return nullptr;
            }
            auto* data = static_cast<CollectionData*>(container.block);
            while (data->size != 0) {
                Value& child = data->Elements()[--data->size];
                if (IsContainer(child)) {
                    return &child;
                }
                ReleaseScalar(child);
            }
            return nullptr;
        }
        auto* structure = static_cast<StructureNode*>(container.block);
        while (structure->count != 0) {
            MemberSlot& slot = structure->Slots()[--structure->count];
            slot.value.ArenaPtr()->ReleaseString(slot.name);
            if (IsContainer(slot.value)) {
                return &slot.value;
            }
            ReleaseScalar(slot.value);
        }
        return nullptr;
    }

    // The slot of `container` that holds the way up from it.
    static Value* LinkOf(Pending container) noexcept {
        if (container.kind == ValueKind::Collection) {
            if (IsTight(container.block)) {
                const ElementRun run = Run(container.block);
                for (std::size_t i = run.size; i-- > 0;) {
                    if (run.elements[i].IsRoot()) {
                        return &run.elements[i];
                    }
                }
                return nullptr;  // not reached: a descent always leaves one
            }
            auto* data = static_cast<CollectionData*>(container.block);
            return &data->Elements()[data->size];
        }
        auto* structure = static_cast<StructureNode*>(container.block);
        return &structure->Slots()[structure->count].value;
    }

    static void TearDown(ValueArena* arena, ValueKind kind, void* block) noexcept {
        Pending current{kind, block};
        Pending up{ValueKind::Empty, nullptr};
        for (;;) {
            if (Value* child = PopLastContainer(current)) {
                const Pending next{child->Kind(), child->payload_.block};
                WriteLink(child, up);
                up = current;
                current = next;
                continue;
            }
            if (current.kind == ValueKind::Collection) {
                FreeElements(arena, current.block);
            } else {
                auto* structure = static_cast<StructureNode*>(current.block);
                if (structure->capacity != 0) {
                    FreeArray(arena, structure, StructureBytes(structure->capacity),
                              structure->outside);
                }
            }
            if (up.block == nullptr) {
                return;
            }
            current = up;
            up = TakeLink(LinkOf(current));
        }
    }

    static void EnsureArena(Value& value) {
        if (value.ArenaPtr() == nullptr) {
            value.SetArenaPtr(ValueArena::Create());
        }
    }

    static void BecomeCollection(Value& value) {
        EnsureArena(value);
        if (!value.IsEmpty()) {
            value.Clear();
        }
        value.payload_.block = EmptyCollection();
        value.SetKindBits(ValueKind::Collection);
    }

    static std::size_t CollectionBytes(std::size_t capacity) noexcept {
        return sizeof(CollectionData) + capacity * sizeof(Value);
    }

    static void BecomeStructure(Value& value) {
        EnsureArena(value);
        if (!value.IsEmpty()) {
            value.Clear();
        }
        value.payload_.block = EmptyStructure();
        value.SetKindBits(ValueKind::Structure);
    }

    static std::size_t StructureBytes(std::size_t capacity) noexcept {
        return sizeof(StructureNode) + capacity * sizeof(MemberSlot);
    }

    // Arrays of up to kLargestBlock bytes (a coordinate pair, a list or a
    // structure of a few dozen) are the arena's blocks like the other
    // records (ValueArena::ArrayInPool): a heap block per small list
    // costs more than the rest of the list together. Others are outside
    // blocks of the arena. An array starts with the room of the largest
    // small block.
    static constexpr std::size_t kFirstElements =
        (kLargestSmallBlock - sizeof(CollectionData)) / sizeof(Value);
    static_assert(kFirstElements >= 2);
    static constexpr std::size_t kFirstSlots =
        (kLargestSmallBlock - sizeof(StructureNode)) / sizeof(MemberSlot);
    static_assert(kFirstSlots >= 2);
    // Once the tree holds pages anyway a structure starts with room for the
    // few members most records have, which saves a move for each of them.
    static constexpr std::size_t kFirstSlotsOnPages = 4;

    static void FreeArray(ValueArena* arena, void* array, std::size_t bytes,
                          bool outside) noexcept {
        if (outside) {
            arena->FreeOutside(array);
        } else if (bytes != 0) {
            arena->FreeBlock(array, bytes);
        }
    }

    // Room for a header of `header` bytes and `capacity` items of `size`
    // bytes (grown to all that a pool block holds), for a block with `used`
    // items in `array`, which had room for `oldCapacity` (none: nothing to
    // give back or copy) and is given back. Updates `outside`.
    static void* ResizeArray(ValueArena* arena, void* array, std::size_t header,
                             std::size_t oldCapacity, std::size_t& capacity, std::size_t used,
                             std::size_t size, bool& outside) {
        if (capacity > UINT32_MAX / 2 || capacity > (SIZE_MAX - header) / size) {
            throw std::bad_alloc();
        }
        std::size_t bytes = header + capacity * size;
        // Decided once: whether an array may be a block can change as soon
        // as one is taken.
        const bool inPool = arena->ArrayInPool(bytes);
        void* moved;
        if (inPool) {
            bytes = BlockCapacity(bytes);
            capacity = (bytes - header) / size;
            moved = arena->AllocateBlock(bytes);
        } else if (outside) {
            moved = arena->ReallocateOutside(array, bytes);
            if (moved == nullptr) {
                throw std::bad_alloc();
            }
            return moved;
        } else {
            moved = arena->AllocateOutside(bytes);
            if (moved == nullptr) {
                throw std::bad_alloc();
            }
        }
        if (oldCapacity != 0) {
            // Nodes hold no pointer to themselves, so they move bytewise.
            std::memcpy(moved, array, header + used * size);
            FreeArray(arena, array, header + oldCapacity * size, outside);
        }
        outside = !inPool;
        return moved;
    }

    // Exact growth for a known size (reserve, copy); else geometric.
    static void Grow(Value& value, std::size_t needed, bool exact) {
        if (IsTight(value.payload_.block) && needed <= Run(value).size) {
            return;
        }
        CollectionData* data = Headed(value);
        if (needed <= data->capacity) {
            return;
        }
        std::size_t capacity = needed;
        if (!exact) {
            const std::size_t grown =
                data->capacity < kFirstElements ? kFirstElements : std::size_t{data->capacity} * 2;
            capacity = grown > needed ? grown : needed;
        }
        bool outside = data->outside;
        const std::uint32_t size = data->size;
        auto* moved = static_cast<CollectionData*>(
            ResizeArray(value.ArenaPtr(), data, sizeof(CollectionData), data->capacity, capacity,
                        data->size, sizeof(Value), outside));
        moved->size = size;
        moved->capacity = static_cast<std::uint32_t>(capacity);
        moved->outside = outside ? 1 : 0;
        value.payload_.block = moved;
    }

    static void GrowMembers(Value& value, std::size_t needed, bool exact) {
        StructureNode* structure = Structure(value);
        if (needed <= structure->capacity) {
            return;
        }
        std::size_t capacity = needed;
        if (!exact) {
            std::size_t grown = std::size_t{structure->capacity} * 2;
            if (structure->capacity < kFirstSlotsOnPages) {
                grown = value.ArenaPtr()->ArrayInPool(StructureBytes(kFirstSlotsOnPages))
                            ? kFirstSlotsOnPages
                            : kFirstSlots;
            }
            capacity = grown > needed ? grown : needed;
        }
        bool outside = structure->outside;
        const std::uint32_t count = structure->count;
        const std::uint32_t sorted = structure->sorted;
        auto* moved = static_cast<StructureNode*>(
            ResizeArray(value.ArenaPtr(), structure, sizeof(StructureNode), structure->capacity,
                        capacity, count, sizeof(MemberSlot), outside));
        moved->count = count;
        moved->sorted = sorted;
        moved->capacity = static_cast<std::uint32_t>(capacity);
        moved->outside = outside ? 1 : 0;
        moved->reserved = 0;
        value.payload_.block = moved;
    }

    // Appends empty children up to `size` elements.
    static void Extend(Value& value, std::size_t size) {
        if (size <= Run(value).size) {
            return;
        }
        Grow(value, size, false);
        CollectionData* data = Collection(value);
        Value* elements = data->Elements();
        for (std::size_t i = data->size; i < size; ++i) {
            InitChild(&elements[i], value.ArenaPtr());
        }
        data->size = static_cast<std::uint32_t>(size);
    }

    // The member named `name` (already trimmed), inserted when missing.
    static Value& Member(Value& value, std::string_view name) {
        if (value.Kind() != ValueKind::Structure) {
            // Intern first: the name may be a text of the content being replaced.
            EnsureArena(value);
            InternedString* entry = Intern(*value.ArenaPtr(), name);
            try {
                BecomeStructure(value);
            } catch (...) {
                value.ArenaPtr()->ReleaseString(entry);
                throw;
            }
            return Insert(value, 0, true, entry);
        }
        StructureNode* structure = Structure(value);
        MemberSlot* slots = structure->Slots();
        const std::uint32_t sorted = structure->sorted;
        std::uint32_t at = 0;
        if (sorted != 0) {
            // Names that arrive in order belong after the last one.
            const int order = CompareNames(slots[sorted - 1].name, name);
            if (order == 0) {
                return slots[sorted - 1].value;
            }
            if (order < 0) {
                at = sorted;
            } else {
                at = LowerBound(slots, 0, sorted - 1, name);
                if (CompareNames(slots[at].name, name) == 0) {
                    return slots[at].value;
                }
            }
        }
        bool first = true;
        if (structure->count != sorted) {
            const std::uint32_t second = LowerBound(slots, sorted, structure->count, name);
            if (second != structure->count && CompareNames(slots[second].name, name) == 0) {
                return slots[second].value;
            }
            at = second;
            first = false;
        } else if (sorted - at > kSingleRunMembers) {
            // Out of order into a large structure: start the second run.
            at = sorted;
            first = false;
        }
        return Insert(value, at, first, Intern(*value.ArenaPtr(), name));
    }

    // Inserts a member named `name` (a reference this takes over) at slot
    // `at`, into the first run or else the second.
    static Value& Insert(Value& value, std::uint32_t at, bool first, InternedString* name) {
        if (Structure(value)->count == Structure(value)->capacity) {
            try {
                GrowMembers(value, std::size_t{Structure(value)->count} + 1, false);
            } catch (...) {
                value.ArenaPtr()->ReleaseString(name);
                throw;
            }
        }
        StructureNode* structure = Structure(value);
        MemberSlot* slots = structure->Slots();
        const std::size_t behind = structure->count - at;
        if (behind <= 4) {
            // A few slots move faster one by one than through a library call.
            for (std::size_t i = structure->count; i > at; --i) {
                std::memcpy(static_cast<void*>(&slots[i]), static_cast<const void*>(&slots[i - 1]),
                            sizeof(MemberSlot));
            }
        } else {
            std::memmove(static_cast<void*>(slots + at + 1), static_cast<const void*>(slots + at),
                         behind * sizeof(MemberSlot));
        }
        MemberSlot* slot = &slots[at];
        slot->name = name;
        InitChild(&slot->value, value.ArenaPtr());
        ++structure->count;
        if (first) {
            ++structure->sorted;
            return slot->value;
        }
        const std::uint32_t second = structure->count - structure->sorted;
        if (second < kSingleRunMembers / 2 || std::uint64_t{second} * second <= structure->sorted) {
            return slot->value;
        }
        MergeMemberRuns(structure);
        return const_cast<MemberSlot*>(FindMemberSlot(structure, name->View()))->value;
    }

    // `length` already stops before the first NUL.
    static void SetText(Value& value, const char* text, std::size_t length) {
        InternedString* entry = EmptyInternedString();
        if (length != 0) {
            // Interned before clearing: the text may be this node's own string.
            EnsureArena(value);
            entry = value.ArenaPtr()->InternText(text, length);
        }
        value.Clear();
        value.payload_.string = entry;
        value.SetKindBits(ValueKind::String);
    }

    static InternedString* Intern(ValueArena& arena, std::string_view text) {
        return text.empty() ? EmptyInternedString() : arena.Intern(text.data(), text.size());
    }

    // Rebuilds `source` inside the empty node `target`. Walks with an
    // explicit stack; `source` must not share a tree with `target`.
    static void CopyTree(Value& target, const Value& source) {
        struct Item {
            const Value* source;
            Value* target;
        };
        SmallBuffer<Item, 32> work;
        work.Push(Item{&source, &target});
        while (!work.Empty()) {
            const Item item = work.Pop();
            const Value& from = *item.source;
            Value& to = *item.target;
            switch (from.Kind()) {
                case ValueKind::Empty:
                case ValueKind::Bool:
                case ValueKind::Signed:
                case ValueKind::Unsigned:
                case ValueKind::Float:
                    to.payload_ = from.payload_;
                    to.SetKindBits(from.Kind());
                    break;
                case ValueKind::String: {
                    InternedString* entry = from.payload_.string;
                    if (entry != EmptyInternedString()) {
                        EnsureArena(to);
                        entry = to.ArenaPtr()->InternText(entry->Text(), entry->length);
                    }
                    to.payload_.string = entry;
                    to.SetKindBits(ValueKind::String);
                    break;
                }
                case ValueKind::Blob: {
                    const ByteVector& bytes =
                        static_cast<const BlobNode*>(from.payload_.block)->bytes;
                    to.SetBlob(bytes.data(), bytes.size());
                    break;
                }
                case ValueKind::Enum: {
                    const auto& enumValue = *static_cast<const EnumValue*>(from.payload_.block);
                    to.SetEnum(enumValue.value, enumValue.type);
                    break;
                }
                case ValueKind::Collection: {
                    const ElementRun run = Run(from);
                    BecomeCollection(to);
                    Value* copy = NewElements(to, run.size);
                    for (std::size_t i = run.size; i-- > 0;) {
                        work.Push(Item{&run.elements[i], &copy[i]});
                    }
                    break;
                }
                case ValueKind::Structure: {
                    BecomeStructure(to);
                    GrowMembers(to, Structure(from)->count, true);
                    StructureNode* copy = Structure(to);
                    // Names arrive in ascending order: each goes to the end of
                    // the first run, into room taken beforehand, so the slots
                    // handed to the walk stay where they are.
                    for (const Value::MemberView member : from.Members()) {
                        MemberSlot* slot = &copy->Slots()[copy->count];
                        slot->name = Intern(*to.ArenaPtr(), member.name);
                        InitChild(&slot->value, to.ArenaPtr());
                        ++copy->count;
                        ++copy->sorted;
                        work.Push(Item{&member.value, &slot->value});
                    }
                    break;
                }
            }
        }
    }

    // Copy of a node that may belong to the target's own tree.
    static void Assign(Value& target, const Value& source) {
        if (target.ArenaPtr() != nullptr && target.ArenaPtr() == source.ArenaPtr()) {
            // A copy, not a reference: clearing the target may free the source.
            Value detached(source);  // NOLINT(performance-unnecessary-copy-initialization)
            target.Clear();
            CopyTree(target, detached);
            return;
        }
        target.Clear();
        CopyTree(target, source);
    }
};

ValueArena* ValueStaging::GiveArena(Value& root) {
    ValueAccess::EnsureArena(root);
    return root.ArenaPtr();
}

namespace ValueAssembly {

InternedString* InternName(Value& root, std::string_view name) {
    ValueAccess::EnsureArena(root);
    return ValueAccess::Intern(*ValueAccess::ArenaOf(root), TrimAtNul(name));
}

void ReleaseName(Value& root, InternedString* name) noexcept {
    if (name != EmptyInternedString()) {
        ValueAccess::ArenaOf(root)->ReleaseString(name);
    }
}

void AdoptElements(Value& target, Value* staged, std::size_t count) {
    ValueAccess::BecomeCollection(target);
    AppendElements(target, staged, count);
}

void AdoptMembers(Value& target, MemberSlot* staged, std::size_t count) {
    ValueAccess::BecomeStructure(target);
    if (count == 0) {
        return;
    }
    ValueAccess::GrowMembers(target, count, true);
    StructureNode* structure = ValueAccess::Structure(target);
    std::memcpy(static_cast<void*>(structure->Slots()), static_cast<const void*>(staged),
                count * sizeof(MemberSlot));
    structure->count = static_cast<std::uint32_t>(count);
    structure->sorted = structure->count;
}

void ReserveMembers(Value& target, std::size_t count) {
    if (target.Kind() == ValueKind::Structure) {
        ValueAccess::GrowMembers(target, count, true);
    }
}

void ExpectTexts(Value& root, const char* input, std::size_t bytes) noexcept {
    // Below this the table never grows past its first size anyway.
    constexpr std::size_t kWorthExpecting = 4096;
    if (bytes < kWorthExpecting) {
        return;
    }
    try {
        ValueAccess::EnsureArena(root);
    } catch (const std::bad_alloc&) {
        // The reader runs out of memory at its first node all the same.
        return;
    }
    ValueAccess::ArenaOf(root)->ExpectTexts(input, bytes);
}

InternedString* InternNameWithoutNul(Value& root, std::string_view name) {
    ValueAccess::EnsureArena(root);
    return ValueAccess::Intern(*ValueAccess::ArenaOf(root), name);
}

void InitStagedText(Value& root, Value* slot, const char* text, std::size_t length) {
    // An empty child first, which a failure to intern leaves behind.
    InitStaged(root, slot);
    ValueAccess::SetInternedText(*slot, length == 0
                                            ? EmptyInternedString()
                                            : ValueAccess::ArenaOf(root)->InternText(text, length));
}

void AppendElements(Value& target, Value* staged, std::size_t count) {
    if (count == 0) {
        return;
    }
    if (ValueAccess::Collection(target) == EmptyCollection() &&
        ValueAccess::FitsTight(*ValueAccess::ArenaOf(target), count)) {
        MoveNodes(ValueAccess::MakeTight(target, count), staged, count * sizeof(Value));
        return;
    }
    const std::size_t size = ValueAccess::Run(target).size;
    if (count > SIZE_MAX - size) {
        throw std::bad_alloc();
    }
    ValueAccess::Grow(target, size + count, true);
    CollectionData* data = ValueAccess::Collection(target);
    MoveNodes(data->Elements() + size, staged, count * sizeof(Value));
    data->size = static_cast<std::uint32_t>(size + count);
}

Value* BeginElements(Value& target, std::size_t count) {
    ValueAccess::BecomeCollection(target);
    return ValueAccess::NewElements(target, count);
}

void EndElements(Value& target, std::size_t count) {
    ValueAccess::Shrink(target, count);
}

}  // namespace ValueAssembly

const char* ValueKindName(ValueKind kind) noexcept {
    switch (kind) {
        case ValueKind::Empty:
            return "empty";
        case ValueKind::Bool:
            return "bool";
        case ValueKind::Signed:
            return "signed";
        case ValueKind::Unsigned:
            return "unsigned";
        case ValueKind::Float:
            return "float";
        case ValueKind::String:
            return "string";
        case ValueKind::Blob:
            return "blob";
        case ValueKind::Enum:
            return "enum";
        case ValueKind::Collection:
            return "collection";
        case ValueKind::Structure:
            return "structure";
    }
    return "";
}

// ---- lifetime ----

Value::~Value() {
    Release();
}

void Value::Release() noexcept {
    if (IsRoot() && ArenaPtr() != nullptr) {
        // Blocks and interned texts go with the arena's pages; it frees what
        // lives outside them from its own lists, without visiting the nodes.
        ValueArena::Destroy(ArenaPtr());
        SetArenaPtr(nullptr);
        SetKindBits(ValueKind::Empty);
        payload_.unsignedValue = 0;
        return;
    }
    Clear();
}

// A constructor that throws runs no destructor: a copy that runs out of
// memory gives back what it had built itself.
Value::Value(const Value& other) {
    try {
        ValueAccess::CopyTree(*this, other);
    } catch (...) {
        Release();
        throw;
    }
}

Value& Value::operator=(const Value& other) {
    if (this != &other) {
        try {
            ValueAccess::Assign(*this, other);
        } catch (...) {
            Clear();  // no half-built copy stays behind
            throw;
        }
    }
    return *this;
}

// Only a root hands its tree over; a node inside another tree is copied,
// which may run out of memory. The source is then left as it was.
Value::Value(Value&& other) {  // NOLINT(performance-noexcept-move-constructor)
    if (other.IsRoot()) {
        SwapRoots(other);
        return;
    }
    try {
        ValueAccess::CopyTree(*this, other);
    } catch (...) {
        Release();
        throw;
    }
    other.Clear();
}

Value& Value::operator=(Value&& other) {  // NOLINT(performance-noexcept-move-constructor)
    if (this == &other) {
        return *this;
    }
    if (IsRoot() && other.IsRoot()) {
        SwapRoots(other);
        other.Clear();
        return *this;
    }
    if (ArenaPtr() != nullptr && ArenaPtr() == other.ArenaPtr()) {
        // Moving a node of this tree (typically a descendant into an
        // ancestor): detach it first, since clearing this node may free it.
        // Running out of memory there changes nothing.
        Value detached(other);
        other.Clear();
        Clear();
        if (IsRoot()) {
            // This tree then holds nothing else: the copy's arena takes
            // the place of its own, which goes with `detached`.
            SwapRoots(detached);
            return *this;
        }
        CopyReplacing(detached);
        return *this;
    }
    Clear();
    CopyReplacing(other);
    other.Clear();
    return *this;
}

// Copies into this empty node; on running out of memory no half-built copy
// stays behind.
void Value::CopyReplacing(const Value& source) {
    try {
        ValueAccess::CopyTree(*this, source);
    } catch (...) {
        Clear();
        throw;
    }
}

void Value::Clear() noexcept {
    switch (Kind()) {
        case ValueKind::Empty:
            return;
        case ValueKind::Collection:
        case ValueKind::Structure:
            ValueAccess::TearDown(ArenaPtr(), Kind(), payload_.block);
            break;
        default:
            ValueAccess::ReleaseScalar(*this);
            break;
    }
    SetKindBits(ValueKind::Empty);
    payload_.unsignedValue = 0;
}

std::size_t Value::Size() const noexcept {
    switch (Kind()) {
        case ValueKind::Empty:
            return 0;
        case ValueKind::String:
            return payload_.string->length;
        case ValueKind::Blob:
            return static_cast<const BlobNode*>(payload_.block)->bytes.size();
        case ValueKind::Collection:
            return ValueAccess::Run(*this).size;
        case ValueKind::Structure:
            return ValueAccess::Structure(*this)->count;
        default:
            return 1;
    }
}

std::size_t Value::SizeIfCollection() const noexcept {
    return Kind() == ValueKind::Collection ? ValueAccess::Run(*this).size : 0;
}

// ---- setters ----

void Value::SetBool(bool value) {
    Clear();
    payload_.boolean = value;
    SetKindBits(ValueKind::Bool);
}

void Value::SetSigned(std::int64_t value) {
    Clear();
    payload_.signedValue = value;
    SetKindBits(ValueKind::Signed);
}

void Value::SetUnsigned(std::uint64_t value) {
    Clear();
    payload_.unsignedValue = value;
    SetKindBits(ValueKind::Unsigned);
}

void Value::SetFloat(double value) {
    Clear();
    payload_.floatValue = value;
    SetKindBits(ValueKind::Float);
}

void Value::SetString(const char* text, std::size_t length) {
    ValueAccess::SetText(*this, text, text == nullptr ? 0 : TextLength(text, length));
}

void Value::SetString(const char* text) {
    ValueAccess::SetText(*this, text, text == nullptr ? 0 : std::strlen(text));
}

void Value::SetBlob(ByteVector&& bytes) {
    ValueAccess::EnsureArena(*this);
    BlobNode* blob = ArenaPtr()->NewBlob(std::move(bytes));
    Clear();
    payload_.block = blob;
    SetKindBits(ValueKind::Blob);
}

void Value::SetBlob(const std::uint8_t* bytes, std::size_t count) {
    ByteVector copy;
    if (bytes != nullptr && count != 0) {
        copy.assign(bytes, bytes + count);
    }
    SetBlob(std::move(copy));
}

void Value::SetEnum(std::int32_t value, const TypeId* type) {
    ValueAccess::EnsureArena(*this);
    auto* block = ArenaPtr()->AllocateFor<EnumValue>();
    *block = EnumValue{value, type};
    Clear();
    payload_.block = block;
    SetKindBits(ValueKind::Enum);
}

// ---- containers ----

void Value::MakeCollection() {
    if (Kind() != ValueKind::Collection) {
        ValueAccess::BecomeCollection(*this);
    }
}

void Value::Reserve(std::size_t count) {
    if (Kind() == ValueKind::Collection) {
        ValueAccess::Grow(*this, count, true);
    }
}

Value& Value::Element(std::size_t index) {
    MakeCollection();
    if (index == SIZE_MAX) {
        throw std::bad_alloc();
    }
    ValueAccess::Extend(*this, index + 1);
    return ValueAccess::Run(*this).elements[index];
}

void Value::MakeStructure() {
    if (Kind() != ValueKind::Structure) {
        ValueAccess::BecomeStructure(*this);
    }
}

Value& Value::Member(std::string_view name) {
    return ValueAccess::Member(*this, TrimAtNul(name));
}

const Value& Value::FindMember(std::string_view name) const noexcept {
    if (Kind() != ValueKind::Structure) {
        return g_emptyValue;
    }
    const MemberSlot* slot = FindMemberSlot(ValueAccess::Structure(*this), TrimAtNul(name));
    return slot == nullptr ? g_emptyValue : slot->value;
}

bool Value::HasMember(std::string_view name) const noexcept {
    return Kind() == ValueKind::Structure &&
           FindMemberSlot(ValueAccess::Structure(*this), TrimAtNul(name)) != nullptr;
}

const Value& Value::GetElement(std::size_t index) const noexcept {
    if (Kind() != ValueKind::Collection) {
        return g_emptyValue;
    }
    const ValueAccess::ElementRun run = ValueAccess::Run(*this);
    return index < run.size ? run.elements[index] : g_emptyValue;
}

// ---- typed reads ----

bool Value::GetBool(bool fallback) const noexcept {
    return Kind() == ValueKind::Bool ? payload_.boolean : fallback;
}

std::int64_t Value::GetSigned(std::int64_t fallback) const noexcept {
    return Kind() == ValueKind::Signed ? payload_.signedValue : fallback;
}

std::uint64_t Value::GetUnsigned(std::uint64_t fallback) const noexcept {
    return Kind() == ValueKind::Unsigned ? payload_.unsignedValue : fallback;
}

double Value::GetFloat(double fallback) const noexcept {
    return Kind() == ValueKind::Float ? payload_.floatValue : fallback;
}

std::string_view Value::GetString(std::string_view fallback) const noexcept {
    return Kind() == ValueKind::String ? payload_.string->View() : fallback;
}

const ByteVector* Value::GetBlob() const noexcept {
    return Kind() == ValueKind::Blob ? &static_cast<const BlobNode*>(payload_.block)->bytes
                                     : nullptr;
}

EnumValue Value::GetEnum(EnumValue fallback) const noexcept {
    return Kind() == ValueKind::Enum ? *static_cast<const EnumValue*>(payload_.block) : fallback;
}

// ---- iteration ----

std::span<const Value> Value::Elements() const noexcept {
    if (Kind() != ValueKind::Collection) {
        return {};
    }
    const ValueAccess::ElementRun run = ValueAccess::Run(*this);
    return {run.elements, run.size};
}

std::span<Value> Value::MutableElements() noexcept {
    if (Kind() != ValueKind::Collection) {
        return {};
    }
    const ValueAccess::ElementRun run = ValueAccess::Run(*this);
    return {run.elements, run.size};
}

const MemberSlot* Value::MemberIterator::Current() const noexcept {
    if (second_ == end_) {
        return first_;
    }
    if (first_ == split_) {
        return second_;
    }
    return CompareNames(first_->name, second_->name->View()) < 0 ? first_ : second_;
}

Value::MemberView Value::MemberIterator::operator*() const noexcept {
    const MemberSlot* slot = Current();
    return MemberView{slot->name->View(), slot->value};
}

Value::MemberIterator& Value::MemberIterator::operator++() noexcept {
    if (Current() == first_) {
        ++first_;
    } else {
        ++second_;
    }
    if (first_ == split_ && second_ == end_) {
        *this = MemberIterator();
    }
    return *this;
}

Value::MemberRange Value::Members() const noexcept {
    if (Kind() != ValueKind::Structure || ValueAccess::Structure(*this)->count == 0) {
        return MemberRange(MemberIterator(), 0);
    }
    const StructureNode* structure = ValueAccess::Structure(*this);
    const MemberSlot* base = structure->Slots();
    const MemberSlot* split = base + structure->sorted;
    return MemberRange(MemberIterator(base, split, split, base + structure->count),
                       structure->count);
}

const Value& Value::Empty() noexcept {
    return g_emptyValue;
}

// ---- ValueResult ----

void ValueResult::Fail(std::string_view message) noexcept {
    value_.Clear();
    ok_ = false;
    messageLost_ = false;
    outOfMemory_ = false;
    try {
        value_.Member("error").SetString(message);
    } catch (...) {
        // Only running out of memory gets here.
        value_.Clear();
        messageLost_ = true;
        outOfMemory_ = true;
    }
}

ValueResult OutOfMemoryResult() noexcept {
    ValueResult result;
    result.Fail("out of memory");
    result.outOfMemory_ = true;
    return result;
}

std::string_view ValueResult::ErrorText() const noexcept {
    if (ok_) {
        return {};
    }
    if (messageLost_ && value_.IsEmpty()) {
        return "out of memory";
    }
    return value_.FindMember("error").GetString();
}

}  // namespace Zarn::Runtime
