#include "runtime/formats/json_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/formats/json_text_stream.h"
#include "runtime/memory/allocator.h"
#include "runtime/memory/small_buffer.h"
#include "runtime/support/format_text.h"

namespace rapidjson {
// A position and a pointer: the tokeniser works on a copy in its loops.
template <>
struct StreamTraits<Zarn::Runtime::JsonTextStream> {
    enum { copyOptimization = 1 };
};
}  // namespace rapidjson

namespace Zarn::Runtime {
namespace {

// The tokeniser's scratch stack (decoded strings) is counted like every
// other allocation of the runtime.
class TokeniserAllocator {
public:
    // Read by the tokeniser at compile time; clang counts it as unused.
    [[maybe_unused]] static const bool kNeedFree = true;

    void* Malloc(std::size_t size) { return size == 0 ? nullptr : PluginAllocate(size); }
    void* Realloc(void* block, std::size_t, std::size_t newSize) {
        if (newSize == 0) {
            PluginFree(block);
            return nullptr;
        }
        return PluginReallocate(block, newSize);
    }
    static void Free(void* block) { PluginFree(block); }
};

using Tokeniser =
    rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, TokeniserAllocator>;

// Past this many members an object's names are no longer found through a
// filter and a scan but through an index of its own (a configuration table
// has thousands), and its members are sorted apart.
constexpr std::size_t kStagedMembers = 64;

// Builds the tree from the tokeniser's events. The children of a container
// are staged (elements in one room, members in another) and handed to it
// when it closes, in an array of exactly their number (ValueAssembly), the
// members sorted by name once. A fresh slot is set in one go; a member name
// that comes again in the same object addresses the staged member again,
// through the Value's setters. A container that the document writes into a
// second time (a repeated name with an array or object after an array or
// object) and everything inside it are built through the Value's own
// operations, which keep the same rules; nothing is staged while such a
// container is open, so the rooms do not move under it.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    TreeBuilder(Value& root, const JsonTextScratch& text) : root_(&root), text_(&text) {}
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    // What an abandoned document left staged goes back to the tree.
    ~TreeBuilder() {
        for (std::size_t i = 0; i < frames_.Size(); ++i) {
            if (frames_[i].large) {
                PluginFree(Index(frames_[i]));
            }
        }
        for (std::size_t i = 0; i < members_.Size(); ++i) {
            ValueAssembly::ReleaseName(*root_, members_[i].name);
            members_[i].value.Clear();
        }
        for (std::size_t i = 0; i < elements_.Size(); ++i) {
            elements_[i].Clear();
        }
    }

    bool Null() {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStaged(*root_, slot);
        } else {
            (void)Target();
        }
        return true;
    }
    bool Bool(bool value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedBool(*root_, slot, value);
        } else {
            Target().SetBool(value);
        }
        return true;
    }
    bool Int(int value) { return Int64(value); }
    bool Uint(unsigned value) { return Uint64(value); }
    bool Int64(std::int64_t value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedSigned(*root_, slot, value);
        } else {
            Target().SetSigned(value);
        }
        return true;
    }
    bool Uint64(std::uint64_t value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedUnsigned(*root_, slot, value);
        } else {
            Target().SetUnsigned(value);
        }
        return true;
    }
    bool Double(double value) {
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedFloat(*root_, slot, value);
        } else {
            Target().SetFloat(value);
        }
        return true;
    }
    bool String(const char* head, rapidjson::SizeType length, bool) {
        const std::string_view text = text_->Text(head, length);
        if (Value* slot = Fresh()) {
            ValueAssembly::InitStagedText(*root_, slot, text.data(), text.size());
        } else {
            Target().SetString(text.data(), text.size());
        }
        return true;
    }
    bool StartObject() { return Open(true); }
    bool Key(const char* head, rapidjson::SizeType length, bool) {
        Frame& top = frames_.Top();
        const std::string_view name = text_->Text(head, length);
        if (top.direct != nullptr) {
            member_ = &top.direct->Member(name);
            return true;
        }
        const std::uint64_t key = SortKey(name);
        InternedString* entry = Intern(name, key);
        if (top.large) {
            return LargeKey(top, entry, key);
        }
        // Names are interned: the same name is the same entry. Most names
        // are new to their object, which the filter tells without a scan.
        const std::size_t bit = NameBit(entry);
        std::uint64_t& names = top.names[bit / 64];
        const std::uint64_t mask = std::uint64_t{1} << (bit % 64);
        if ((names & mask) != 0) {
            for (std::size_t i = top.start; i < members_.Size(); ++i) {
                if (members_[i].name == entry) {
                    ValueAssembly::ReleaseName(*root_, entry);
                    staged_ = i;
                    mode_ = Mode::Other;
                    return true;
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
            return LargeKey(top, entry, key);
        }
        names |= mask;
        keys_.Push() = key;
        MemberSlot& slot = members_.Push();
        slot.name = entry;
        new (&slot.value) Value();
        staged_ = members_.Size() - 1;
        mode_ = Mode::FreshMember;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Shut(); }
    bool StartArray() { return Open(false); }
    bool EndArray(rapidjson::SizeType) { return Shut(); }

private:
    static constexpr std::size_t kRootOwner = SIZE_MAX;

    // Where the next value goes, as far as the handlers need to know: a
    // fresh slot (a new element of a staged array, the staged member just
    // named) or anywhere else (Target).
    enum class Mode : std::uint8_t { Other, Element, FreshMember };

    struct Frame {
        Value* direct;      // built in place into this container; null while staged
        std::size_t start;  // staged: its first child in its room
        std::size_t owner;  // staged: the slot that holds it, or kRootOwner
        // Staged object: NameBit of each staged name; past kStagedMembers
        // (`large`) its index instead (Index, IndexMask).
        std::uint64_t names[2];
        bool ownerIsMember;  // the owner's slot is in the member room
        bool structure;
        bool large;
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
    Value* Fresh() {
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
    // root, a new last element or the named member of a container built in
    // place, or a staged member named again.
    Value& Target() {
        // Whatever is done to a node that is not a fresh slot may release
        // the names in what it held.
        ForgetKnownNames();
        if (frames_.Empty()) {
            return *root_;
        }
        const Frame& top = frames_.Top();
        if (top.direct != nullptr) {
            return top.structure ? *member_ : top.direct->Append();
        }
        return members_[staged_].value;
    }

    void Resume() noexcept {
        if (frames_.Empty()) {
            mode_ = Mode::Other;
            return;
        }
        const Frame& top = frames_.Top();
        mode_ = top.direct == nullptr && !top.structure ? Mode::Element : Mode::Other;
    }

    // Inlined into the tokeniser's value loop: a call per container costs the
    // small ones dearly.
    [[gnu::always_inline]] bool Open(bool structure) {
        if (frames_.Size() == kMaxJsonDepth) {
            return false;
        }
        std::size_t owner = kRootOwner;
        bool ownerIsMember = false;
        if (mode_ == Mode::Element || mode_ == Mode::FreshMember) {
            ownerIsMember = mode_ == Mode::FreshMember;
            Value* slot = Fresh();
            ValueAssembly::InitStaged(*root_, slot);
            owner = ownerIsMember ? staged_ : elements_.Size() - 1;
        } else {
            const bool inPlace = !frames_.Empty() && frames_.Top().direct != nullptr;
            Value& target = Target();
            const ValueKind kind = structure ? ValueKind::Structure : ValueKind::Collection;
            if (inPlace || target.Kind() == kind) {
                // Written into again: the Value's rules keep what it holds.
                if (structure) {
                    target.MakeStructure();
                } else {
                    target.MakeCollection();
                }
                PushFrame(&target, 0, 0, false, structure);
                mode_ = Mode::Other;
                return true;
            }
            target.Clear();
            if (!frames_.Empty()) {
                // A staged member named again.
                owner = staged_;
                ownerIsMember = true;
            }
        }
        const std::size_t start = structure ? members_.Size() : elements_.Size();
        PushFrame(nullptr, start, owner, ownerIsMember, structure);
        mode_ = structure ? Mode::Other : Mode::Element;
        return true;
    }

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
        frame.ownerIsMember = ownerIsMember;
        frame.structure = structure;
        frame.large = false;
    }

    bool Shut() {
        Frame& frame = frames_.Top();
        if (frame.direct == nullptr) {
            Close(frame);
        }
        frames_.Pop();
        Resume();
        return true;
    }

    // A counted reference to `name` (SortKey `key`): the names of an
    // object come again in the next object of its list, and a table of the
    // names seen lately finds them without a call to the tree's table. The
    // table holds no reference of its own (taking and giving one back for
    // each name would cost a small document more than the table saves): a
    // name in it lives as long as a staged or adopted member holds it,
    // which only the Value's own operations on what it built can end, and
    // the table is forgotten before any of them (Target).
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

    // Hands the staged children of `frame` to its container.
    void Close(Frame& frame) {
        if (frame.structure) {
            MemberSlot* first = members_.Data() + frame.start;
            const std::size_t count = members_.Size() - frame.start;
            if (frame.large) {
                AdoptLarge(Owner(frame), first, keys_.Data() + frame.start, count);
                PluginFree(Index(frame));
                frame.large = false;
            } else {
                MemberSlot* sorted = Sorted(first, keys_.Data() + frame.start, count);
                ValueAssembly::AdoptMembers(Owner(frame), sorted, count);
            }
            members_.Truncate(frame.start);
            keys_.Truncate(frame.start);
        } else {
            ValueAssembly::AdoptElements(Owner(frame), elements_.Data() + frame.start,
                                         elements_.Size() - frame.start);
            elements_.Truncate(frame.start);
        }
    }

    // A large object's index: open addressing over its staged members (slot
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

    // A fresh index of `capacity` (a power of two) buckets over the staged
    // members of `frame`; the old one, if any, goes once the new one holds.
    [[gnu::noinline]] void IndexNames(Frame& frame, std::size_t capacity) {
        auto* index = static_cast<std::uint32_t*>(PluginAllocate(capacity * sizeof(std::uint32_t)));
        if (index == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(index, 0, capacity * sizeof(std::uint32_t));
        const std::size_t mask = capacity - 1;
        for (std::size_t i = frame.start; i < members_.Size(); ++i) {
            std::size_t at = IndexHome(members_[i].name, mask);
            while (index[at] != 0) {
                at = (at + 1) & mask;
            }
            index[at] = static_cast<std::uint32_t>(i - frame.start + 1);
        }
        if (frame.large) {
            PluginFree(Index(frame));
        }
        frame.names[0] = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(index));
        frame.names[1] = mask;
        frame.large = true;
    }

    // Key of an object staged past kStagedMembers, `entry` a counted
    // reference to its name. This and the rest of the large objects' way
    // are kept out of line: inlined, they cost the small objects' way.
    [[gnu::noinline]] bool LargeKey(Frame& frame, InternedString* entry, std::uint64_t key) {
        std::uint32_t* const index = Index(frame);
        const std::size_t mask = IndexMask(frame);
        std::size_t at = IndexHome(entry, mask);
        while (const std::uint32_t held = index[at]) {
            const std::size_t slot = frame.start + held - 1;
            if (members_[slot].name == entry) {
                ValueAssembly::ReleaseName(*root_, entry);
                staged_ = slot;
                mode_ = Mode::Other;
                return true;
            }
            at = (at + 1) & mask;
        }
        const std::size_t count = members_.Size() - frame.start;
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
        index[at] = static_cast<std::uint32_t>(count + 1);
        staged_ = members_.Size() - 1;
        mode_ = Mode::FreshMember;
        if ((count + 1) * 2 > mask + 1) {
            IndexNames(frame, (mask + 1) * 2);
        }
        return true;
    }

    // Hands the `count` staged members at `slots` (distinct names, more than
    // kStagedMembers) to the empty `owner`, in ascending order: in place when
    // they came in order, else through a sorted copy.
    [[gnu::noinline]] void AdoptLarge(Value& owner, MemberSlot* slots, const std::uint64_t* keys,
                                      std::size_t count) {
        bool ascending = true;
        for (std::size_t i = 1; i < count && ascending; ++i) {
            ascending = Before(slots[i - 1], keys[i - 1], slots[i], keys[i]);
        }
        if (ascending) {
            ValueAssembly::AdoptMembers(owner, slots, count);
            return;
        }
        // One block: the sorted slots, then the order they are taken in.
        void* block = PluginAllocate(count * (sizeof(MemberSlot) + sizeof(std::uint32_t)));
        if (block == nullptr) {
            throw std::bad_alloc();
        }
        auto* sorted = static_cast<MemberSlot*>(block);
        auto* order = reinterpret_cast<std::uint32_t*>(sorted + count);
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = static_cast<std::uint32_t>(i);
        }
        std::sort(order, order + count, [slots, keys](std::uint32_t a, std::uint32_t b) {
            return Before(slots[a], keys[a], slots[b], keys[b]);
        });
        // Bytewise: a Value holds no pointer to itself. The staged slots
        // keep what they hold until the adoption succeeds.
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(static_cast<void*>(&sorted[i]), static_cast<const void*>(&slots[order[i]]),
                        sizeof(MemberSlot));
        }
        try {
            ValueAssembly::AdoptMembers(owner, sorted, count);
        } catch (...) {
            PluginFree(block);
            throw;
        }
        PluginFree(block);
    }

    // The first eight bytes of a name as a number that orders as the bytes
    // do (a shorter name is padded with zeros, below any byte of a name).
    // Eight bytes at once where they can be read (a name in place in the
    // text is followed by more of it), the bytes past the name masked off;
    // assembled through memory the bytes would wait for their stores.
    std::uint64_t SortKey(std::string_view name) const noexcept {
        const std::size_t length = name.size();
        const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
        if (length >= 8 || text_->HoldsEightBytesAt(name.data())) {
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

    static bool Before(const MemberSlot& a, std::uint64_t aKey, const MemberSlot& b,
                       std::uint64_t bKey) noexcept {
        if (aKey != bKey) {
            return aKey < bKey;
        }
        return CompareNames(a.name, b.name->View()) < 0;
    }

    // The staged members of an object (distinct names, at most
    // kStagedMembers) in ascending order: a copy in `sorted_`, or `slots`
    // itself when they came in order. Objects of the same shape come again
    // and again (the records of a list), so the order found for the last
    // object with the same first name and number of members is tried
    // first; it is taken only when it proves ascending.
    MemberSlot* Sorted(MemberSlot* slots, const std::uint64_t* keys, std::size_t count) noexcept {
        if (count < 2) {
            return slots;
        }
        bool ascending = true;
        for (std::size_t i = 1; i < count && ascending; ++i) {
            ascending = Before(slots[i - 1], keys[i - 1], slots[i], keys[i]);
        }
        if (ascending) {
            return slots;
        }
        const std::size_t index = ShapeIndex(keys[0], count);
        std::uint8_t* order = shapes_[index].order;
        bool known = shapeCounts_[index] == count;
        for (std::size_t i = 1; i < count && known; ++i) {
            known =
                Before(slots[order[i - 1]], keys[order[i - 1]], slots[order[i]], keys[order[i]]);
        }
        if (!known) {
            // Insertion sort of the indices, their keys moved along so that
            // a comparison reads them without going through the order.
            std::uint64_t sortedKeys[kStagedMembers];
            order[0] = 0;
            sortedKeys[0] = keys[0];
            for (std::size_t i = 1; i < count; ++i) {
                const std::uint64_t key = keys[i];
                std::size_t at = i;
                while (at != 0 &&
                       (key < sortedKeys[at - 1] ||
                        (key == sortedKeys[at - 1] &&
                         CompareNames(slots[i].name, slots[order[at - 1]].name->View()) < 0))) {
                    order[at] = order[at - 1];
                    sortedKeys[at] = sortedKeys[at - 1];
                    --at;
                }
                order[at] = static_cast<std::uint8_t>(i);
                sortedKeys[at] = key;
            }
            shapeCounts_[index] = static_cast<std::uint8_t>(count);
        }
        // Bytewise: a Value holds no pointer to itself.
        for (std::size_t i = 0; i < count; ++i) {
            std::memcpy(sorted_ + i * sizeof(MemberSlot),
                        static_cast<const void*>(&slots[order[i]]), sizeof(MemberSlot));
        }
        return reinterpret_cast<MemberSlot*>(sorted_);
    }

    // `firstKey`: the SortKey of the first name.
    static std::size_t ShapeIndex(std::uint64_t firstKey, std::size_t count) noexcept {
        return static_cast<std::size_t>(((firstKey ^ count) * 0x9E3779B97F4A7C15u) >> 58) % kShapes;
    }

    // The order last found for objects of one shape.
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
    const JsonTextScratch* text_;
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
    Mode mode_ = Mode::Other;
    std::size_t staged_ = 0;   // the member slot named by the last key
    Value* member_ = nullptr;  // the same inside a container built in place
};

}  // namespace

namespace {

// `text[size]` is NUL.
ValueResult ReadJsonText(const char* text, std::size_t size) {
    ValueResult result;
    ValueAssembly::ExpectTexts(result.GetValue(), text, size);
    JsonTextScratch scratch(text, size);
    JsonTextStream stream(scratch);
    TokeniserAllocator allocator;
    Tokeniser tokeniser(&allocator);
    rapidjson::ParseResult parsed;
    {
        // Gone before the result is failed or handed out: what it still
        // stages belongs to the result's tree.
        TreeBuilder builder(result.GetValue(), scratch);
        parsed = tokeniser.Parse<rapidjson::kParseInsituFlag>(stream, builder);
    }
    if (parsed.IsError()) {
        rapidjson::ParseErrorCode code = parsed.Code();
        // The tokeniser files an unescaped control byte inside a string under
        // a bad escape; it is a bad encoding at that byte (a real bad escape
        // is reported at its backslash).
        if (code == rapidjson::kParseErrorStringEscapeInvalid) {
            const auto byte = static_cast<unsigned char>(text[parsed.Offset()]);
            if (byte != 0 && byte < 0x20) {
                code = rapidjson::kParseErrorStringInvalidEncoding;
            }
        }
        result.Fail(FormatText("Error: %s at offset %u.", rapidjson::GetParseError_En(code),
                               parsed.Offset()));
    }
    return result;
}

}  // namespace

ValueResult ReadJson(const char* text) {
    if (text == nullptr) {
        text = "";
    }
    try {
        return ReadJsonText(text, std::strlen(text));
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

// A NUL inside the text ends it for the tokeniser as it does at the end.
ValueResult ReadJson(const std::string& text) {
    try {
        return ReadJsonText(text.c_str(), text.size());
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

bool LooksLikeJson(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    return index < text.size() && (text[index] == '{' || text[index] == '[');
}

}  // namespace Zarn::Runtime
