#pragma once
// Bottom-up assembly of a tree, for readers that see a container's children
// before they know how many there are: the children are built in the
// reader's own staging room (raw MemberSlot records, names unused for
// elements) and handed to their container in one go, into an array of
// exactly their number. Everything staged belongs to the tree of `root`.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "runtime/binding/value.h"
#include "runtime/binding/value_nodes.h"

namespace Zarn::Runtime::ValueAssembly {

// Makes `slot` (raw memory) an empty child of the tree of `root`, giving
// the root its arena first if it has none.
void InitStaged(Value& root, Value* slot);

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
void ReferenceName(InternedString* name) noexcept;

// InitStaged and a scalar in one go, for a reader whose slot is raw memory
// (nothing to release); when a text cannot be interned the slot is left an
// empty child. A text must hold no NUL within `length`.
void InitStagedBool(Value& root, Value* slot, bool value);
void InitStagedSigned(Value& root, Value* slot, std::int64_t value);
void InitStagedUnsigned(Value& root, Value* slot, std::uint64_t value);
void InitStagedFloat(Value& root, Value* slot, double value);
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

}  // namespace Zarn::Runtime::ValueAssembly
