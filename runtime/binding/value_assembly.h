#pragma once
// Bottom-up assembly of a tree, for readers that see a container's children
// before they know how many there are: the children are built in the
// reader's own staging room (raw MemberSlot records, names unused for
// elements) and handed to their container in one go, into an array of
// exactly their number. Everything staged belongs to the tree of `root`.
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"
#include "runtime/binding/value_nodes.h"

namespace Zarn::Runtime {

// Writes staged children in one go, inline: a reader stages one for
// nearly every value it reads.
struct ValueStaging {
    [[gnu::always_inline]] static void Child(Value& root, Value* slot, ValueKind kind,
                                             Value::Payload payload) {
        ValueArena* arena = root.ArenaPtr();
        if (arena == nullptr) {
            arena = GiveArena(root);
        }
        new (slot) Value();
        slot->SetArenaPtr(arena);
        slot->SetOwner(false);
        slot->payload_ = payload;
        slot->SetKindBits(kind);
    }
    static ValueArena* GiveArena(Value& root);
};

namespace ValueAssembly {

// Makes `slot` (raw memory) an empty child of the tree of `root`, giving
// the root its arena first if it has none.
inline void InitStaged(Value& root, Value* slot) {
    ValueStaging::Child(root, slot, ValueKind::Empty, {.unsignedValue = 0});
}

// A counted reference to `name`, up to its first NUL as every member name,
// in the tree's table (the empty text is the shared entry); released with
// ReleaseName unless handed over.
InternedString* InternName(Value& root, std::string_view name);
void ReleaseName(Value& root, InternedString* name) noexcept;

// `target` (empty) becomes a collection of the `count` staged values, which
// move into it bytewise: the staging room no longer owns them. On failure
// (memory) it stays empty and the staged values stay with the caller.
void AdoptElements(Value& target, Value* staged, std::size_t count);

// The same for a structure; the staged names are distinct and ascend in
// unsigned byte order, and move with their values.
void AdoptMembers(Value& target, MemberSlot* staged, std::size_t count);

// Room for `count` members in the structure `target` (no-op for any other
// kind), for a reader that knows how many are coming.
void ReserveMembers(Value& target, std::size_t count);

// Tells the tree of `root` the input a reader is about to build it from,
// before the first text, so that its interning table grows to about the
// number of texts the input holds in one step (see ValueArena::ExpectTexts).
// Inputs of a few kilobytes (a request body) are not worth it and leave the
// tree as it was; never fails.
void ExpectTexts(Value& root, const char* input, std::size_t bytes) noexcept;

// InternName for a name known to hold no NUL.
InternedString* InternNameWithoutNul(Value& root, std::string_view name);
// One more counted reference to a name from InternName (the shared empty
// text included, which counts nothing), for a reader that remembers the
// names it has seen; released with ReleaseName.
// Inline: readers take one for most keys they read. Only the shared empty
// text has no bytes, and it counts nothing.
inline void ReferenceName(InternedString* name) noexcept {
    if (name->length != 0) {
        ++name->references;
    }
}

// InitStaged and a scalar in one go, for a reader whose slot is raw memory
// (nothing to release); when a text cannot be interned the slot is left an
// empty child. A text must hold no NUL within `length`.
inline void InitStagedBool(Value& root, Value* slot, bool value) {
    ValueStaging::Child(root, slot, ValueKind::Bool, {.boolean = value});
}
inline void InitStagedSigned(Value& root, Value* slot, std::int64_t value) {
    ValueStaging::Child(root, slot, ValueKind::Signed, {.signedValue = value});
}
inline void InitStagedUnsigned(Value& root, Value* slot, std::uint64_t value) {
    ValueStaging::Child(root, slot, ValueKind::Unsigned, {.unsignedValue = value});
}
inline void InitStagedFloat(Value& root, Value* slot, double value) {
    ValueStaging::Child(root, slot, ValueKind::Float, {.floatValue = value});
}
void InitStagedText(Value& root, Value* slot, const char* text, std::size_t length);

// The `count` staged values move bytewise behind the elements of the
// collection `target`, whose array grows to exactly the new number. On
// failure (memory) it stays as it was and the staged values stay with the
// caller.
void AppendElements(Value& target, Value* staged, std::size_t count);

// `target` becomes a collection of `count` empty elements, in an array of
// exactly that room, for a reader that knows how many are coming and builds
// them in place; returns the first (null for none). The array does not move
// until the collection grows.
Value* BeginElements(Value& target, std::size_t count);

// Drops the elements of the collection `target` from `count` on, which are
// still empty: fewer came than were announced. May need a smaller block (see
// CollectionData); on failure the collection stays as it was.
void EndElements(Value& target, std::size_t count);

}  // namespace ValueAssembly
}  // namespace Zarn::Runtime
