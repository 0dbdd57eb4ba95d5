#pragma once
// Builds a Value tree from a reader's events, the same way for every format
// the runtime reads: the readers keep only their tokenising and hand each
// value, key and container boundary to one TreeBuilder, in document order.
// Its hot events are inline here so that a tokeniser's loop takes them in.
//
// The children of a container read for the first time are staged (elements
// in one room, members in another) and handed to it when it closes, in an
// array of exactly their number, the members sorted by name once. A fresh
// slot is set in one go; a key that comes again in the same map addresses
// the staged member again. A container that the document writes into a
// second time (a repeated key whose value is a container of the same kind,
// where the format's rules keep what is there, see repeat_rules.h) and
// everything inside it are built through the Value's own operations, which
// apply the same rules; nothing is staged while such a container is open,
// so the rooms do not move under it.
//
// Everything staged belongs to the tree of the root; what an abandoned
// document left staged goes back to the tree when the builder goes, so the
// builder must be gone before the root is failed or handed out. Memory
// failures throw std::bad_alloc, leaving the builder fit to be destroyed.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/formats/repeat_rules.h"
#include "runtime/memory/small_buffer.h"

namespace Zarn::Runtime {

// A step from a container to one of its children, for a reader that must
// find a node again later (a YAML alias): a member by its name (a counted
// reference in the tree's table, released by whoever keeps the step) or an
// element by its position.
struct TreePathStep {
    InternedString* name = nullptr;  // null for an element
    std::size_t index = 0;
};

class TreeBuilder {
public:
    // `inputSize`: the bytes of the document, which tells whether it may
    // hold enough maps to repay remembering their keys.
    TreeBuilder(Value& root, const RepeatRules& rules, std::size_t inputSize) noexcept
        : root_(&root), rules_(rules), remembering_(inputSize >= kRememberingInput) {}
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    ~TreeBuilder();

    // ---- Values, each written where the document puts it: a new element
    // of the open collection, the member the last key named, or the root.

    // The format's null (see RepeatRules::null).
    [[gnu::always_inline]] void Null() {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStaged(*root_, slot);
        } else if (rules_.null == NullAgain::Clear) {
            Target().Clear();
        } else {
            (void)Target();
        }
    }
    // Writes nothing: a new element or member stays empty, a node named
    // again keeps what it holds.
    [[gnu::always_inline]] void Nothing() {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStaged(*root_, slot);
        } else {
            (void)Target();
        }
    }
    [[gnu::always_inline]] void Bool(bool value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedBool(*root_, slot, value);
        } else {
            Target().SetBool(value);
        }
    }
    [[gnu::always_inline]] void Signed(std::int64_t value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedSigned(*root_, slot, value);
        } else {
            Target().SetSigned(value);
        }
    }
    [[gnu::always_inline]] void Unsigned(std::uint64_t value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedUnsigned(*root_, slot, value);
        } else {
            Target().SetUnsigned(value);
        }
    }
    [[gnu::always_inline]] void Float(double value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedFloat(*root_, slot, value);
        } else {
            Target().SetFloat(value);
        }
    }
    // `text` holds no NUL: the reader cuts a text at its first.
    [[gnu::always_inline]] void String(std::string_view text) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedText(*root_, slot, text.data(), text.size());
        } else {
            Target().SetString(text.data(), text.size());
        }
    }
    void Blob(const std::uint8_t* bytes, std::size_t count);
    // The node the next value goes into, for a value the reader writes
    // itself through the Value's operations; valid until the next event.
    // A fresh slot is an empty child.
    Value& Place() {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStaged(*root_, slot);
            return *slot;
        }
        return Target();
    }

    // ---- Containers.

    void StartArray() { Open(false); }
    void StartObject() { Open(true); }
    // The name of the next member of the open structure. `name` holds no
    // NUL; `wordReadable`: eight bytes can be read from name.data() (a
    // name in place in the input, with more of it behind).
    [[gnu::always_inline]] void Key(std::string_view name, bool wordReadable) {
        Key(name, wordReadable, [](std::string_view whole) { return whole; });
    }
    // The same for a name that may hold a NUL, where it ends: `cut` gives
    // the name up to its first. A name that is the one its map's template
    // expects holds none, which spares most names the search.
    template <typename Cut>
    [[gnu::always_inline]] void Key(std::string_view name, bool wordReadable, Cut cut);
    // Closes the innermost open container.
    void End() {
        Frame& frame = frames_.Top();
        if (frame.direct == nullptr) {
            Close(frame);
        }
        frames_.Pop();
        Resume();
    }
    // The input ended with containers still open: they keep what they
    // have, and a key that got no value (`valueMissing`) names no member.
    void Finish(bool valueMissing);

    // Open containers.
    std::size_t Depth() const noexcept { return frames_.Size(); }

    // ---- Finding a node again.

    // Appends the steps from the root to the innermost open container, or
    // (`toLast`) to the node the last value went into.
    void AppendPath(std::vector<TreePathStep>& path, bool toLast);
    // The node `path` leads to now, as far as the tree is built: in the
    // finished tree, staged, or (when it leads to a container still open)
    // `picture`, a copy of that container with what it holds so far.
    // `enclosing`: the node found holds the place of the next value, so a
    // copy of it must be taken before it is written there.
    const Value* Resolve(const std::vector<TreePathStep>& path, Value& picture,
                         bool& enclosing) const;

private:
    static constexpr std::size_t kRootOwner = SIZE_MAX;
    // Past this many members a staged map's names are no longer found
    // through a filter and a scan but through an index of its own (a
    // configuration table has thousands), and its members are sorted apart.
    static constexpr std::size_t kStagedMembers = 64;
    // A smaller document has too few maps to repay the room for the keys
    // remembered by place.
    static constexpr std::size_t kRememberingInput = 512;
    static constexpr std::uint32_t kMissed = UINT32_MAX;

    // Where the next value goes, as far as the value events need to know: a
    // fresh slot (a new element of a staged collection, the staged member
    // just named) or anywhere else (Target).
    enum class Mode : std::uint8_t { Other, Element, FreshMember };

    struct Frame {
        Value* direct;      // built in place into this container; null while staged
        std::size_t start;  // staged: its first child in its room; direct collection
                            // written over: the position of its next element
        std::size_t owner;  // the slot that holds it, or kRootOwner (built in place: only
                            // when its container is staged)
        // Staged map: NameBit of each staged name; past kStagedMembers
        // (`large`) its index instead (Index, IndexMask). Not kept while
        // its keys are those of its place's template (`matched`).
        std::uint64_t names[2];
        // The name of the member it is the value of, or its collection's
        // context: what tells the places of a document apart.
        std::uintptr_t context;
        // Staged map: how many of its keys, all it has so far, are the
        // first ones of its place's template, of `generation`; kMissed
        // once one is not or there is no template.
        std::uint32_t matched;
        std::uint32_t generation;
        std::uint8_t place;
        bool ownerIsMember;  // the owner's slot is in the member room
        bool structure;
        bool large;
        // Staged map: its keys came in ascending order so far (not kept
        // while they are those of its template, which knows its order).
        bool ascending;
    };

    // One of 128 bits for a name's entry.
    static std::size_t NameBit(const InternedString* entry) noexcept {
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry));
        return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15u) >> 57);
    }

    Value& Owner(const Frame& frame) noexcept {
        if (frame.owner == kRootOwner) {
            return *root_;
        }
        return frame.ownerIsMember ? members_[frame.owner].value : elements_[frame.owner];
    }

    // The fresh slot that the next value goes into, holding an empty Value
    // that owns nothing; null when the value goes elsewhere.
    [[gnu::always_inline]] Value* Fresh() {
        if (mode_ == Mode::Element) {
            Value* slot = &elements_.Push();
            new (slot) Value();
            return slot;
        }
        if (mode_ == Mode::FreshMember) {
            return &members_[staged_].value;
        }
        return nullptr;
    }

    // The node the next value goes into when it is not a fresh slot: the
    // root, a staged member named again, or a child of a container built
    // in place.
    Value& Target() {
        // Whatever is done to a node that is not a fresh slot may release
        // the names in what it held.
        ForgetKnownNames();
        if (frames_.Empty()) {
            return *root_;
        }
        Frame& top = frames_.Top();
        if (top.direct != nullptr) {
            return DirectChild(top);
        }
        return members_[staged_].value;
    }
    Value& DirectChild(Frame& top);

    void Resume() noexcept {
        if (frames_.Empty()) {
            mode_ = Mode::Other;
            return;
        }
        const Frame& top = frames_.Top();
        mode_ = top.direct == nullptr && !top.structure ? Mode::Element : Mode::Other;
    }

    // Inlined into the tokenisers' value loops: a call per container costs
    // the small ones dearly.
    [[gnu::always_inline]] void Open(bool structure) {
        std::size_t owner = kRootOwner;
        bool ownerIsMember = false;
        std::uintptr_t context = 0;
        if (mode_ == Mode::Element || mode_ == Mode::FreshMember) {
            ownerIsMember = mode_ == Mode::FreshMember;
            Value* slot = Fresh();
            ValueAssembly::InitStaged(*root_, slot);
            owner = ownerIsMember ? staged_ : elements_.Size() - 1;
            context = ownerIsMember ? reinterpret_cast<std::uintptr_t>(members_[staged_].name)
                                    : frames_.Top().context;
        } else if (OpenAgain(structure)) {
            return;
        } else if (!frames_.Empty()) {
            // A staged member named again, emptied by OpenAgain.
            owner = staged_;
            ownerIsMember = true;
            context = reinterpret_cast<std::uintptr_t>(members_[staged_].name);
        }
        const std::size_t start = structure ? members_.Size() : elements_.Size();
        PushFrame(nullptr, start, owner, ownerIsMember, structure);
        Frame& frame = frames_.Top();
        frame.context = context;
        if (structure && templates_ != nullptr) {
            Expect(frame);
        }
        mode_ = structure ? Mode::Other : Mode::Element;
    }
    static std::uint8_t PlaceOf(std::uintptr_t context, std::size_t depth) noexcept {
        const std::uint64_t mixed =
            (static_cast<std::uint64_t>(context) ^ (depth * 0xC2B2AE3D27D4EB4Fu)) *
            0x9E3779B97F4A7C15u;
        return static_cast<std::uint8_t>(mixed >> (64 - kPlaceBits));
    }
    // The template of the map `frame` opens at its place, if there is one.
    void Expect(Frame& frame) noexcept {
        const std::uint8_t place = PlaceOf(frame.context, frames_.Size());
        const KeyTemplate& known = templates_[place];
        frame.place = place;
        frame.generation = known.generation;
        frame.matched = known.count != 0 ? 0 : kMissed;
    }
    bool OpenAgain(bool structure);

    // Written field by field where it stays: a record assembled elsewhere
    // and copied would be read back before its narrow stores land.
    void PushFrame(Value* direct, std::size_t start, std::size_t owner, bool ownerIsMember,
                   bool structure) {
        Frame& frame = frames_.Push();
        frame.direct = direct;
        frame.start = start;
        frame.owner = owner;
        frame.names[0] = 0;
        frame.names[1] = 0;
        frame.context = 0;
        frame.matched = kMissed;
        frame.ownerIsMember = ownerIsMember;
        frame.structure = structure;
        frame.large = false;
        frame.ascending = true;
    }

    // The names of a map come again in the next map of its list, and a
    // table of the names seen lately finds them without a call to the
    // tree's table. The table holds no reference of its own (taking and
    // giving one back for each name would cost a small document more than
    // the table saves): a name in it lives as long as a staged or adopted
    // member holds it, which only the Value's own operations on what was
    // built can end, and the table is forgotten before any of them
    // (Target).
    void ForgetKnownNames() noexcept {
        for (std::uint64_t& held : knownHeld_) {
            held = 0;
        }
    }

    // Whether the bytes from 8 on of two texts of `length` (more than 8)
    // bytes are the same: a word at a time, the last word ending with them.
    // Names are mostly short; a call to compare them costs more than this.
    static bool SameTail(const char* a, const char* b, std::size_t length) noexcept {
        const auto word = [](const char* at) {
            std::uint64_t value;
            std::memcpy(&value, at, sizeof value);
            return value;
        };
        for (std::size_t i = 8; i + 8 < length; i += 8) {
            if (word(a + i) != word(b + i)) {
                return false;
            }
        }
        return word(a + length - 8) == word(b + length - 8);
    }

    // A counted reference to `name`, whose SortKey is `key`.
    InternedString* Intern(std::string_view name, std::uint64_t key) {
        const auto length = static_cast<std::uint32_t>(name.size());
        const std::size_t index = static_cast<std::size_t>(((key ^ length) * 0x9E3779B97F4A7C15u) >>
                                                           (64 - kKnownNameBits));
        KnownName& known = known_[index];
        std::uint64_t& held = knownHeld_[index / 64];
        const std::uint64_t bit = std::uint64_t{1} << (index % 64);
        // The key holds the first eight bytes, and names hold no NUL.
        if ((held & bit) != 0 && known.key == key && known.length == length &&
            (length <= 8 || SameTail(known.entry->Text(), name.data(), length))) {
            ValueAssembly::ReferenceName(known.entry);
            return known.entry;
        }
        InternedString* entry = ValueAssembly::InternNameWithoutNul(*root_, name);
        known = KnownName{key, length, entry};
        held |= bit;
        return entry;
    }

    // The first eight bytes of a name as a number that orders as the bytes
    // do (a shorter name is padded with zeros, below any byte of a name).
    // Eight bytes at once where they can be read, the bytes past the name
    // masked off; assembled through memory the bytes would wait for their
    // stores.
    static std::uint64_t SortKey(std::string_view name, bool wordReadable) noexcept {
        const std::size_t length = name.size();
        const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
        if (length >= 8 || wordReadable) {
            std::uint64_t word;
            std::memcpy(&word, bytes, sizeof word);
            if constexpr (std::endian::native == std::endian::little) {
                word = __builtin_bswap64(word);
            }
            if (length >= 8) {
                return word;
            }
            return length == 0 ? 0 : word & ~(~std::uint64_t{0} >> (8 * length));
        }
        std::uint64_t key = 0;
        for (std::size_t i = 0; i < length; ++i) {
            key |= std::uint64_t{bytes[i]} << (56 - 8 * i);
        }
        return key;
    }

    // Whether the name `entry`, SortKey `key`, orders after `last`'s.
    static bool After(const MemberSlot& last, std::uint64_t lastKey, const InternedString* entry,
                      std::uint64_t key) noexcept {
        if (key != lastKey) {
            return key > lastKey;
        }
        return CompareNames(last.name, entry->View()) < 0;
    }
    static bool Before(const MemberSlot& a, std::uint64_t aKey, const MemberSlot& b,
                       std::uint64_t bKey) noexcept {
        if (aKey != bKey) {
            return aKey < bKey;
        }
        return CompareNames(a.name, b.name->View()) < 0;
    }

    // Hands the staged children of `frame` to its container.
    void Close(Frame& frame);
    MemberSlot* Sorted(MemberSlot* slots, const std::uint64_t* keys, std::size_t count,
                       bool ascending, const std::uint8_t*& order) noexcept;
    MemberSlot* LayOut(const MemberSlot* slots, const std::uint8_t* order,
                       std::size_t count) noexcept;
    void Diverge(Frame& frame) noexcept;
    void Remember(const Frame& frame, const MemberSlot* slots, const std::uint64_t* keys,
                  std::size_t count, const std::uint8_t* order) noexcept;
    // `firstKey`: the SortKey of the first name.
    static std::size_t ShapeIndex(std::uint64_t firstKey, std::size_t count) noexcept {
        return static_cast<std::size_t>(((firstKey ^ count) * 0x9E3779B97F4A7C15u) >> 58) % kShapes;
    }

    // A large map's index: open addressing over its staged members (slot
    // number from `start`, plus one; 0 empty), at most half full.
    static std::uint32_t* Index(const Frame& frame) noexcept {
        return reinterpret_cast<std::uint32_t*>(static_cast<std::uintptr_t>(frame.names[0]));
    }
    static std::size_t IndexMask(const Frame& frame) noexcept {
        return static_cast<std::size_t>(frame.names[1]);
    }
    static std::size_t IndexHome(const InternedString* entry, std::size_t mask) noexcept {
        const auto address = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(entry));
        return static_cast<std::size_t>((address * 0x9E3779B97F4A7C15u) >> 32) & mask;
    }
    void IndexNames(Frame& frame, std::size_t capacity);
    void LargeKey(Frame& frame, InternedString* entry, std::uint64_t key);
    void AdoptLarge(Value& owner, MemberSlot* slots, const std::uint64_t* keys, std::size_t count,
                    bool ascending);
    void KeyAgain(std::string_view name);
    void Stage(InternedString* entry, std::uint64_t key);

    // Paths.
    std::size_t ChildEnd(std::size_t depth) const noexcept;
    std::size_t FindStaged(std::size_t depth, const InternedString* name) const noexcept;
    void AppendStep(std::vector<TreePathStep>& path, std::size_t depth, const Value* child,
                    std::size_t slot);
    Value Picture(std::size_t depth) const;

    // The keys of the last map read in one place, in input order, and the
    // order that sorts them; a place is the depth and the name the map or
    // its collection is the value of, told apart by a hash (a clash only
    // costs speed). The maps of a list, or under the same name in the
    // elements of a list, mostly have the same keys in the same order: a key
    // that is the one expected is taken without looking it up or comparing
    // it with the other keys of its map (they are those expected before it,
    // all distinct), and a map of exactly the expected keys is sorted as
    // the last one was. Holds a reference to each name.
    struct KeyTemplate {
        InternedString* names[kStagedMembers];
        std::uint64_t keys[kStagedMembers];  // their SortKeys
        std::uint8_t order[kStagedMembers];  // order[i]: the input index of the i-th by name
        std::uint32_t count;                 // 0: none yet
        // Counts the maps remembered here: an open map of the place that
        // began with other keys no longer follows these.
        std::uint32_t generation;
        // Maps closed here since the last one that had these keys.
        std::uint32_t misses;
        bool inOrder;
    };
    static constexpr unsigned kPlaceBits = 6;
    static constexpr std::size_t kPlaces = std::size_t{1} << kPlaceBits;

    // The order last found for maps of one shape.
    struct Shape {
        std::uint8_t order[kStagedMembers];
    };
    static constexpr std::size_t kShapes = 64;

    struct KnownName {
        std::uint64_t key;
        std::uint32_t length;
        InternedString* entry;
    };
    static constexpr unsigned kKnownNameBits = 7;
    static constexpr std::size_t kKnownWords = (std::size_t{1} << kKnownNameBits) / 64;

    Value* root_;
    const RepeatRules rules_;
    const bool remembering_;
    KeyTemplate* templates_ = nullptr;  // kPlaces of them, made on first need
    Mode mode_ = Mode::Other;
    std::size_t staged_ = 0;   // the member slot named by the last key
    Value* member_ = nullptr;  // the same inside a map built in place
    // Inside a map built in place: the name of the next member, held until
    // its value comes (a counted reference), so that a key the input ends
    // after names no member.
    InternedString* pendingName_ = nullptr;
    SmallBuffer<MemberSlot, kStagedMembers> members_;
    SmallBuffer<std::uint64_t, kStagedMembers> keys_;  // SortKey of each staged member
    // Raw: what is copied here belongs to the room until it is adopted.
    alignas(MemberSlot) unsigned char sorted_[kStagedMembers * sizeof(MemberSlot)];
    // Left raw but for the sizes and the bits of slots in use: a small
    // document pays for no more.
    Shape shapes_[kShapes];
    std::uint8_t shapeCounts_[kShapes] = {};  // the size each order is for; 0: none
    KnownName known_[std::size_t{1} << kKnownNameBits];
    std::uint64_t knownHeld_[kKnownWords] = {};  // bit i: known_[i] is in use
    SmallBuffer<Value, 64> elements_;
    SmallBuffer<Frame, 32> frames_;
};

template <typename Cut>
[[gnu::always_inline]] inline void TreeBuilder::Key(std::string_view name, bool wordReadable,
                                                    Cut cut) {
    Frame& top = frames_.Top();
    if (top.direct != nullptr) {
        KeyAgain(cut(name));
        return;
    }
    std::uint64_t key = SortKey(name, wordReadable);
    const std::size_t staged = members_.Size() - top.start;
    if (top.matched == staged) {
        const KeyTemplate& known = templates_[top.place];
        InternedString* const expected = known.names[staged];
        // The key holds the first eight bytes, and names hold no NUL: a
        // name that is the same to its length holds none either.
        if (known.generation == top.generation && staged < known.count &&
            known.keys[staged] == key && expected->length == name.size() &&
            (name.size() <= 8 || SameTail(expected->Text(), name.data(), name.size()))) {
            ValueAssembly::ReferenceName(expected);
            Stage(expected, key);
            ++top.matched;
            return;
        }
        Diverge(top);
    }
    const std::size_t whole = name.size();
    name = cut(name);
    if (name.size() != whole) {
        key = SortKey(name, wordReadable);
    }
    InternedString* entry = Intern(name, key);
    if (top.large) {
        LargeKey(top, entry, key);
        return;
    }
    // Names are interned: the same name is the same entry. Most names are
    // new to their map, which the filter tells without a scan.
    const std::size_t bit = NameBit(entry);
    std::uint64_t& names = top.names[bit / 64];
    const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
    if ((names & mask) != 0) {
        for (std::size_t i = top.start; i < members_.Size(); ++i) {
            if (members_[i].name == entry) {
                ValueAssembly::ReleaseName(*root_, entry);
                staged_ = i;
                mode_ = Mode::Other;
                return;
            }
        }
    }
    if (members_.Size() - top.start == kStagedMembers) {
        try {
            IndexNames(top, 4 * kStagedMembers);
        } catch (...) {
            ValueAssembly::ReleaseName(*root_, entry);
            throw;
        }
        LargeKey(top, entry, key);
        return;
    }
    names |= mask;
    if (members_.Size() != top.start) {
        top.ascending = top.ascending && After(members_.Top(), keys_.Top(), entry, key);
    }
    Stage(entry, key);
}

// A fresh member named `entry` (a counted reference, which the member
// takes over, also when it throws), SortKey `key`.
inline void TreeBuilder::Stage(InternedString* entry, std::uint64_t key) {
    try {
        keys_.Push() = key;
        MemberSlot& slot = members_.Push();
        slot.name = entry;
        new (&slot.value) Value();
    } catch (...) {
        keys_.Truncate(members_.Size());
        ValueAssembly::ReleaseName(*root_, entry);
        throw;
    }
    staged_ = members_.Size() - 1;
    mode_ = Mode::FreshMember;
}

}  // namespace Zarn::Runtime
