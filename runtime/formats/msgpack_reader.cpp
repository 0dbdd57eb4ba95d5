#include "runtime/formats/msgpack_reader.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/memory/allocator.h"
#include "runtime/memory/small_buffer.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {
namespace {

// How an open container takes its items. A container read for the first
// time is built by the reader itself: an array in place, in room taken
// ahead for its announced count, a map from members staged in the reader's
// room and handed over sorted, in one go, when it closes. A container that
// the input writes into a second time (a repeated key whose value is a map
// after a map, or an array after an array), and everything inside it, is
// built through the Value's own operations, which merge into what is there.
enum class FrameMode : std::uint8_t { Array, Map, DirectArray, DirectMap };

inline constexpr std::size_t kNoOwner = SIZE_MAX;
inline constexpr std::uint32_t kMissed = UINT32_MAX;

// The keys of the last map read in one place, in input order, and the
// order that sorts them; a place is the depth and the key the map or its
// array is the value of, told apart by a hash (a clash only costs speed).
// The maps of a list, or under the same key in the elements of a list,
// mostly have the same keys in the same order: a key that is the one
// expected is taken without looking it up or comparing it with the other
// keys of its map (they are those expected before it, all distinct), and a
// map of exactly the expected keys is sorted as the last one was. Holds a
// reference to each name.
struct KeyTemplate {
    static constexpr std::size_t kMostKeys = 64;
    InternedString* names[kMostKeys];
    std::uint8_t order[kMostKeys];  // order[i]: the input index of the i-th name by name order
    std::uint32_t count;
    std::uint64_t generation;  // counts the maps remembered here: an open map of the place
                               // that began with other names no longer follows these
    bool inOrder;
};
// Places are told apart in sets of two, so that two kinds of map that clash
// in one set (a list's records and the maps inside them) do not keep
// replacing each other's keys: an open map picks the one of its set whose
// first key its own first key is, and a map that follows neither replaces
// the one used less lately.
inline constexpr std::size_t kRememberedPlaces = 32;
inline constexpr std::size_t kPlaceSets = kRememberedPlaces / 2;
// Frame::matched of a map whose set holds keys it has not chosen between yet.
inline constexpr std::uint32_t kUnchosen = UINT32_MAX - 1;
// A smaller input has too few maps to repay the room for the templates.
inline constexpr std::size_t kRememberingInput = 512;

// Whether the member StageMember gave is a raw slot, which must become a
// child whatever comes, or a node that may hold content.
enum class Fresh : std::uint8_t { No, Raw };

// One open container. Its node is `node`, or the staged member at `owner`
// in the room when `node` is null: the room moves as it grows.
struct Frame {
    Value* node;
    std::size_t owner;
    std::uint64_t count;   // items announced: elements, or pairs
    std::uint64_t index;   // items begun
    std::size_t start;     // Map: its first staged member in the room; Array: elements reserved
    Value* elements;       // Array with room for all it announced: its first element
    std::uint32_t* names;  // Map: index of its staged names once they are many, or null
    std::size_t namesMask;
    std::uint32_t matched;     // Map: leading keys that were those of its place's last map,
                               // kMissed, or kUnchosen before its first key
    std::uint32_t place;       // which KeyTemplate its maps use
    std::uint64_t generation;  // of that template when the map opened
    std::uintptr_t context;    // the name of the member it is the value of, or its array's
    FrameMode mode;
};

// Starts with room for 16 frames on the caller's stack and grows on the heap
// without a fixed limit: depth is bounded by the input's size alone.
using FrameStack = SmallBuffer<Frame, 16>;

// The members of open maps, staged in a SmallBuffer, and beside each the
// first eight bytes of its name, as a number that orders as the names do.
class MemberStaging {
public:
    std::size_t Size() const noexcept { return slots_.Size(); }
    MemberSlot* Data() noexcept { return slots_.Data(); }
    MemberSlot& operator[](std::size_t index) noexcept { return slots_[index]; }
    std::uint64_t* Prefixes() noexcept { return prefixes_.Data(); }
    // A slot with nothing in it yet; valid until the next Push.
    MemberSlot& Push(std::uint64_t prefix) {
        MemberSlot& slot = slots_.Push();
        try {
            prefixes_.Push() = prefix;
        } catch (...) {
            // Both rooms hold as many, or the reader would release a raw slot.
            slots_.Pop();
            throw;
        }
        return slot;
    }
    void Truncate(std::size_t size) noexcept {
        slots_.Truncate(size);
        prefixes_.Truncate(size);
    }

private:
    static constexpr std::size_t kInlineMembers = 16;
    SmallBuffer<MemberSlot, kInlineMembers> slots_;
    SmallBuffer<std::uint64_t, kInlineMembers> prefixes_;
};

// Scratch that only ever grows: inside the reader for the maps of a small
// document, then from the plug-in's allocation functions.
class Scratch {
public:
    Scratch() = default;
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    ~Scratch() {
        if (bytes_ != inline_) {
            PluginFree(bytes_);
        }
    }

    void* Get(std::size_t size) {
        if (size > capacity_) {
            void* grown = PluginAllocate(size);
            if (grown == nullptr) {
                throw std::bad_alloc();
            }
            if (bytes_ != inline_) {
                PluginFree(bytes_);
            }
            bytes_ = grown;
            capacity_ = size;
        }
        return bytes_;
    }

private:
    static constexpr std::size_t kInlineBytes = 768;
    alignas(std::max_align_t) unsigned char inline_[kInlineBytes];
    void* bytes_ = inline_;
    std::size_t capacity_ = kInlineBytes;
};

// The first eight bytes of `name`, interned from `text` (which lies in the
// input, ending at `end`), as a big-endian number with zeros past the name:
// names hold no NUL, so numbers that differ order as the names do.
inline std::uint64_t NamePrefix(const InternedString* name, const char* text,
                                const char* end) noexcept {
    const std::size_t length = name->length < 8 ? name->length : 8;
    if (length == 0) {
        return 0;
    }
    if (end - text >= 8) {
        std::uint64_t word;
        std::memcpy(&word, text, 8);
        if constexpr (std::endian::native == std::endian::little) {
            word = __builtin_bswap64(word);
        }
        return word & (~std::uint64_t{0} << (8 * (8 - length)));
    }
    std::uint64_t prefix = 0;
    for (std::size_t i = 0; i < length; ++i) {
        prefix |= std::uint64_t{static_cast<unsigned char>(text[i])} << (56 - 8 * i);
    }
    return prefix;
}

// Names and texts end at their first NUL. Most are short, for which the
// library call costs more than looking at them a word at a time; a word may
// be read past the text (not past `end`, the end of the input), the bytes
// beyond the text made non-zero.
[[gnu::always_inline]] inline std::size_t TextLength(const char* text, std::size_t length,
                                                     const char* end) noexcept {
    if constexpr (std::endian::native == std::endian::little) {
        if (length <= 32) {
            const auto zeroAt = [](std::uint64_t word) noexcept -> std::size_t {
                const std::uint64_t zeros =
                    (word - 0x0101010101010101ull) & ~word & 0x8080808080808080ull;
                return zeros == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(zeros) / 8);
            };
            std::size_t at = 0;
            for (; length - at >= 8; at += 8) {
                std::uint64_t word;
                std::memcpy(&word, text + at, 8);
                const std::size_t zero = zeroAt(word);
                if (zero != 8) {
                    return at + zero;
                }
            }
            if (at == length) {
                return length;
            }
            if (end - (text + at) >= 8) {
                std::uint64_t word;
                std::memcpy(&word, text + at, 8);
                word |= ~std::uint64_t{0} << (8 * (length - at));
                const std::size_t zero = zeroAt(word);
                return zero == 8 ? length : at + zero;
            }
            for (; at < length; ++at) {
                if (text[at] == '\0') {
                    return at;
                }
            }
            return length;
        }
    } else if (length <= 16) {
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

struct SortKey {
    std::uint64_t prefix;
    std::size_t index;
};

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size, ValueResult& result)
        : data_(data), size_(size), result_(result), root_(&result.GetValue()) {}
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;
    // What an abandoned read left staged goes back to the tree.
    ~Reader() {
        if (templates_ != nullptr) {
            for (std::size_t place = 0; place < kRememberedPlaces; ++place) {
                for (std::uint32_t i = 0; i < templates_[place].count; ++i) {
                    ValueAssembly::ReleaseName(*root_, templates_[place].names[i]);
                }
            }
            PluginFree(templates_);
        }
        for (std::size_t i = 0; i < stack_.Size(); ++i) {
            PluginFree(stack_[i].names);
        }
        for (std::size_t i = 0; i < room_.Size(); ++i) {
            ValueAssembly::ReleaseName(*root_, room_[i].name);
            room_[i].value.Clear();
        }
    }

    std::size_t Run();

private:
    bool Fail(const std::string& message) {
        if (ok_) {
            ok_ = false;
            result_.Fail(message);
        }
        return false;
    }

    // Fixed-width big-endian field at the current position.
    bool ReadField(std::size_t width, std::uint64_t& value) {
        if (size_ - position_ < width) {
            static constexpr const char* kTruncated[] = {
                "",
                "Invalid MessagePack data. 8-bit integer value at position %1 is truncated.",
                "Invalid MessagePack data. 16-bit integer value at position %1 is truncated.",
                "",
                "Invalid MessagePack data. 32-bit integer value at position %1 is truncated.",
                "",
                "",
                "",
                "Invalid MessagePack data. 64-bit integer value at position %1 is truncated."};
            return Fail(FormatText(kTruncated[width], position_));
        }
        const std::uint8_t* bytes = data_ + position_;
        position_ += width;
        switch (width) {
            case 1:
                value = bytes[0];
                return true;
            case 2:
                value = BigEndian<std::uint16_t>(bytes);
                return true;
            case 4:
                value = BigEndian<std::uint32_t>(bytes);
                return true;
            default:
                value = BigEndian<std::uint64_t>(bytes);
                return true;
        }
    }

    template <typename T>
    static T BigEndian(const std::uint8_t* bytes) noexcept {
        T word;
        std::memcpy(&word, bytes, sizeof word);
        if constexpr (std::endian::native == std::endian::little) {
            if constexpr (sizeof word == 2) {
                word = static_cast<T>(__builtin_bswap16(word));
            } else if constexpr (sizeof word == 4) {
                word = __builtin_bswap32(word);
            } else {
                word = __builtin_bswap64(word);
            }
        }
        return word;
    }

    // The bytes of a string or blob whose length has been read; nothing is
    // allocated before they are known to be there.
    bool ReadBytes(std::uint64_t length, bool isString, const std::uint8_t*& bytes) {
        if (size_ - position_ < length) {
            return Fail(FormatText(
                isString
                    ? "Invalid MessagePack data. String of size %1 at position %2 is truncated."
                    : "Invalid MessagePack data. Raw bytes of size %1 at position %2 are "
                      "truncated.",
                length, position_));
        }
        bytes = data_ + position_;
        position_ += static_cast<std::size_t>(length);
        return true;
    }

    Value& Node(const Frame& frame) noexcept {
        return frame.node != nullptr ? *frame.node : room_[frame.owner].value;
    }

    // Elements taken ahead for an array announcing `count`. Every item still
    // to come takes at least a byte, and so does every element that an open
    // array took room for and has not begun: what all open arrays take
    // ahead together stays within the bytes left, however deep they nest
    // and whatever they announce. An input that keeps its word gets exactly
    // its counts.
    std::size_t Claim(std::uint64_t count) noexcept {
        const std::size_t left = size_ - position_;
        const std::size_t free = left > claimed_ ? left - claimed_ : 0;
        const std::size_t claim = count < free ? static_cast<std::size_t>(count) : free;
        claimed_ += claim;
        return claim;
    }

    [[gnu::always_inline]] inline bool ReadKey(std::string_view& key);
    void ReadValue(Value& target, std::size_t owner, bool direct, std::uint8_t type);
    // Inlined into each loop that writes scalars: called apart it reloads
    // the reader's state and costs more than what it saves.
    template <bool kRaw>
    [[gnu::always_inline]] inline bool ReadFresh(Value& slot, std::uint8_t type);
    // An element's setters cost less than writing it afresh.
    template <bool kRaw>
    void PutSigned(Value& slot, std::int64_t value) {
        if constexpr (kRaw) {
            ValueAssembly::InitStagedSigned(*root_, &slot, value);
        } else {
            slot.SetSigned(value);
        }
    }
    template <bool kRaw>
    void PutUnsigned(Value& slot, std::uint64_t value) {
        if constexpr (kRaw) {
            ValueAssembly::InitStagedUnsigned(*root_, &slot, value);
        } else {
            slot.SetUnsigned(value);
        }
    }
    template <bool kRaw>
    void PutFloat(Value& slot, double value) {
        if constexpr (kRaw) {
            ValueAssembly::InitStagedFloat(*root_, &slot, value);
        } else {
            slot.SetFloat(value);
        }
    }
    template <bool kRaw>
    void PutBool(Value& slot, bool value) {
        if constexpr (kRaw) {
            ValueAssembly::InitStagedBool(*root_, &slot, value);
        } else {
            slot.SetBool(value);
        }
    }
    void Open(Value& target, std::size_t owner, bool direct, bool isMap, std::uint64_t count);
    Value* Next(std::size_t& owner, bool& direct);
    Value& StageMember(Frame& frame, std::string_view key, std::size_t& owner);
    void ChoosePlace(Frame& frame, std::string_view key) noexcept;
    std::size_t FindStaged(Frame& frame, InternedString* name);
    void IndexName(Frame& frame, std::size_t at);
    void Close(Frame& frame);
    MemberSlot* SortStaged(MemberSlot* slots, std::size_t count, std::uint8_t* order);
    void Remember(std::size_t place, const MemberSlot* slots, std::size_t count);
    KeyTemplate* Template(std::size_t place) noexcept {
        return templates_ != nullptr && templates_[place].count != 0 ? &templates_[place] : nullptr;
    }

    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
    std::size_t claimed_ = 0;  // elements taken ahead and not yet begun
    bool ok_ = true;
    ValueResult& result_;
    Value* root_;
    FrameStack stack_;
    MemberStaging room_;
    Scratch scratch_;
    KeyTemplate* templates_ = nullptr;       // kRememberedPlaces of them, made on first need
    std::uint8_t lastWay_[kPlaceSets] = {};  // of each set, the place used last
    std::uintptr_t context_ = 0;             // of the node Next returned last
    Fresh fresh_ = Fresh::No;                // of the member StageMember gave last
};

inline bool Reader::ReadKey(std::string_view& key) {
    const std::uint8_t type = data_[position_++];
    std::uint64_t length = 0;
    if (type >= 0xA0 && type <= 0xBF) {
        length = type & 0x1F;
        if (length <= size_ - position_) {
            key = std::string_view(reinterpret_cast<const char*>(data_ + position_),
                                   static_cast<std::size_t>(length));
            position_ += static_cast<std::size_t>(length);
            return true;
        }
    } else if (type >= 0xD9 && type <= 0xDB) {
        if (!ReadField(std::size_t{1} << (type - 0xD9), length)) {
            return false;
        }
    } else {
        return Fail(FormatText("Invalid MessagePack data at position %1. Map keys must be strings.",
                               position_));
    }
    const std::uint8_t* bytes = nullptr;
    if (!ReadBytes(length, true, bytes)) {
        return false;
    }
    key = std::string_view(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    return true;
}

// `target` is the node a value goes into; `owner` its room slot when it is a
// staged member (else kNoOwner); `direct` when it lies in a container
// written into a second time.
void Reader::ReadValue(Value& target, std::size_t owner, bool direct, std::uint8_t type) {
    std::uint64_t field = 0;
    if (type <= 0x7F) {
        target.SetSigned(static_cast<std::int64_t>(type));
        return;
    }
    if (type >= 0xE0) {
        target.SetSigned(static_cast<std::int64_t>(static_cast<std::int8_t>(type)));
        return;
    }
    std::uint64_t length = 0;
    bool isString = true;
    switch (type) {
        case 0x80:
        case 0x81:
        case 0x82:
        case 0x83:
        case 0x84:
        case 0x85:
        case 0x86:
        case 0x87:
        case 0x88:
        case 0x89:
        case 0x8A:
        case 0x8B:
        case 0x8C:
        case 0x8D:
        case 0x8E:
        case 0x8F:
            Open(target, owner, direct, true, type & 0x0F);
            return;
        case 0x90:
        case 0x91:
        case 0x92:
        case 0x93:
        case 0x94:
        case 0x95:
        case 0x96:
        case 0x97:
        case 0x98:
        case 0x99:
        case 0x9A:
        case 0x9B:
        case 0x9C:
        case 0x9D:
        case 0x9E:
        case 0x9F:
            Open(target, owner, direct, false, type & 0x0F);
            return;
        case 0xC0:
            return;
        case 0xC2:
        case 0xC3:
            target.SetBool(type == 0xC3);
            return;
        case 0xC4:
        case 0xC5:
        case 0xC6:
            if (!ReadField(std::size_t{1} << (type - 0xC4), length)) {
                return;
            }
            isString = false;
            break;
        case 0xCA:
            if (ReadField(4, field)) {
                target.SetFloat(
                    static_cast<double>(std::bit_cast<float>(static_cast<std::uint32_t>(field))));
            }
            return;
        case 0xCB:
            if (ReadField(8, field)) {
                target.SetFloat(std::bit_cast<double>(field));
            }
            return;
        case 0xCC:
        case 0xCD:
        case 0xCE:
        case 0xCF:
            if (ReadField(std::size_t{1} << (type - 0xCC), field)) {
                target.SetUnsigned(field);
            }
            return;
        case 0xD0:
            if (ReadField(1, field)) {
                target.SetSigned(static_cast<std::int8_t>(field));
            }
            return;
        case 0xD1:
            if (ReadField(2, field)) {
                target.SetSigned(static_cast<std::int16_t>(field));
            }
            return;
        case 0xD2:
            if (ReadField(4, field)) {
                target.SetSigned(static_cast<std::int32_t>(field));
            }
            return;
        case 0xD3:
            if (ReadField(8, field)) {
                target.SetSigned(static_cast<std::int64_t>(field));
            }
            return;
        case 0xD9:
        case 0xDA:
        case 0xDB:
            if (!ReadField(std::size_t{1} << (type - 0xD9), length)) {
                return;
            }
            break;
        case 0xDC:
        case 0xDD:
            if (ReadField(std::size_t{2} << (type - 0xDC), field)) {
                Open(target, owner, direct, false, field);
            }
            return;
        case 0xDE:
        case 0xDF:
            if (ReadField(std::size_t{2} << (type - 0xDE), field)) {
                Open(target, owner, direct, true, field);
            }
            return;
        default:
            if (type >= 0xA0 && type <= 0xBF) {
                length = type & 0x1F;
                break;
            }
            // 0xC1, ext 8/16/32, fixext 1-16.
            Fail(FormatText("Invalid MessagePack data at position %1.", position_));
            return;
    }
    const std::uint8_t* bytes = nullptr;
    if (!ReadBytes(length, isString, bytes)) {
        return;
    }
    if (isString) {
        // SetString stops the text at its first NUL.
        target.SetString(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length));
    } else {
        target.SetBlob(bytes, static_cast<std::size_t>(length));
    }
}

// A scalar (or nil) that is all there, written into `slot`, which holds
// nothing: a staged member's raw slot (kRaw), written in one go, or an
// element still empty. False, the slot untouched, for anything else.
template <bool kRaw>
inline bool Reader::ReadFresh(Value& slot, std::uint8_t type) {
    if (type <= 0x7F) {
        PutSigned<kRaw>(slot, type);
        return true;
    }
    if (type >= 0xE0) {
        PutSigned<kRaw>(slot, static_cast<std::int8_t>(type));
        return true;
    }
    const std::uint8_t* bytes = data_ + position_;
    const std::size_t left = size_ - position_;
    std::size_t length;
    if (type >= 0xA0 && type <= 0xBF) {
        length = type & 0x1F;
        if (left < length) {
            return false;
        }
    } else {
        switch (type) {
            case 0xC0:
                if constexpr (kRaw) {
                    ValueAssembly::InitStaged(*root_, &slot);
                }
                return true;
            case 0x80:
            case 0x90:
                // Empty containers, frequent in lists of records, open no frame.
                if constexpr (kRaw) {
                    ValueAssembly::InitStaged(*root_, &slot);
                }
                if (type == 0x80) {
                    slot.MakeStructure();
                } else {
                    slot.MakeCollection();
                }
                return true;
            case 0xC2:
            case 0xC3:
                PutBool<kRaw>(slot, type == 0xC3);
                return true;
            case 0xCB:
                if (left < 8) {
                    return false;
                }
                PutFloat<kRaw>(slot, std::bit_cast<double>(BigEndian<std::uint64_t>(bytes)));
                position_ += 8;
                return true;
            case 0xCC:
                if (left < 1) {
                    return false;
                }
                PutUnsigned<kRaw>(slot, bytes[0]);
                position_ += 1;
                return true;
            case 0xCD:
                if (left < 2) {
                    return false;
                }
                PutUnsigned<kRaw>(slot, BigEndian<std::uint16_t>(bytes));
                position_ += 2;
                return true;
            case 0xCE:
                if (left < 4) {
                    return false;
                }
                PutUnsigned<kRaw>(slot, BigEndian<std::uint32_t>(bytes));
                position_ += 4;
                return true;
            case 0xCF:
                if (left < 8) {
                    return false;
                }
                PutUnsigned<kRaw>(slot, BigEndian<std::uint64_t>(bytes));
                position_ += 8;
                return true;
            case 0xD0:
                if (left < 1) {
                    return false;
                }
                PutSigned<kRaw>(slot, static_cast<std::int8_t>(bytes[0]));
                position_ += 1;
                return true;
            case 0xD1:
                if (left < 2) {
                    return false;
                }
                PutSigned<kRaw>(slot, static_cast<std::int16_t>(BigEndian<std::uint16_t>(bytes)));
                position_ += 2;
                return true;
            case 0xD2:
                if (left < 4) {
                    return false;
                }
                PutSigned<kRaw>(slot, static_cast<std::int32_t>(BigEndian<std::uint32_t>(bytes)));
                position_ += 4;
                return true;
            case 0xD3:
                if (left < 8) {
                    return false;
                }
                PutSigned<kRaw>(slot, static_cast<std::int64_t>(BigEndian<std::uint64_t>(bytes)));
                position_ += 8;
                return true;
            case 0xD9:
                if (left < 1 || left - 1 < bytes[0]) {
                    return false;
                }
                length = bytes[0];
                bytes += 1;
                position_ += 1;
                break;
            case 0xDA:
                if (left < 2 || left - 2 < BigEndian<std::uint16_t>(bytes)) {
                    return false;
                }
                length = BigEndian<std::uint16_t>(bytes);
                bytes += 2;
                position_ += 2;
                break;
            default:
                return false;
        }
    }
    const auto* text = reinterpret_cast<const char*>(bytes);
    position_ += length;
    if constexpr (kRaw) {
        ValueAssembly::InitStagedText(
            *root_, &slot, text,
            TextLength(text, length, reinterpret_cast<const char*>(data_ + size_)));
    } else {
        slot.SetString(text, length);
    }
    return true;
}

void Reader::Open(Value& target, std::size_t owner, bool direct, bool isMap, std::uint64_t count) {
    if (count == 0) {
        // Nothing to stage or take room for: the node becomes an empty
        // container, or keeps the content of one of its kind.
        if (isMap) {
            target.MakeStructure();
        } else {
            target.MakeCollection();
        }
        return;
    }
    const ValueKind kind = isMap ? ValueKind::Structure : ValueKind::Collection;
    // Only a repeated key finds its node filled: a container of the same
    // kind keeps its content, anything else is replaced.
    direct = direct || target.Kind() == kind;
    std::size_t start = 0;
    Value* elements = nullptr;
    std::uint64_t index = 0;
    if (direct) {
        if (isMap) {
            target.MakeStructure();
        } else {
            target.MakeCollection();
        }
    } else if (isMap) {
        // Stays empty while its members are staged; most nodes are empty
        // already.
        if (!target.IsEmpty()) {
            target.Clear();
        }
        start = room_.Size();
    } else {
        start = Claim(count);
        if (start == count) {
            elements = ValueAssembly::BeginElements(target, start);
            // An array of scalars (a pair of coordinates) fills its
            // elements here and needs no frame; one that holds a container
            // or ends early goes on in a frame from where this stopped.
            while (position_ < size_) {
                if (!ReadFresh<false>(elements[index], data_[position_++])) {
                    --position_;
                    break;
                }
                --claimed_;
                if (++index == count) {
                    return;
                }
            }
        } else {
            target.MakeCollection();
            if (start != 0) {
                target.Reserve(start);
            }
        }
    }
    Frame& frame = stack_.Push();
    frame.node = owner == kNoOwner ? &target : nullptr;
    frame.owner = owner;
    frame.count = count;
    frame.index = index;
    frame.start = start;
    frame.elements = elements;
    frame.names = nullptr;
    frame.namesMask = 0;
    frame.mode = direct ? (isMap ? FrameMode::DirectMap : FrameMode::DirectArray)
                        : (isMap ? FrameMode::Map : FrameMode::Array);
    frame.context = context_;
    frame.matched = kMissed;
    frame.generation = 0;
    if (frame.mode == FrameMode::Map) {
        static_assert(kPlaceSets == 16);
        const auto set = static_cast<std::uint32_t>(
            ((static_cast<std::uint64_t>(context_) + stack_.Size()) * 0x9E3779B97F4A7C15ull) >> 60);
        if (templates_ != nullptr) {
            frame.place = 2 * set;
            frame.matched = kUnchosen;
        } else {
            frame.place = 2 * set + (lastWay_[set] ^ 1);
        }
    }
}

// Past this many staged members a map's names are found through an index
// rather than compared one by one.
inline constexpr std::size_t kScannedMembers = 16;

std::size_t HashName(const InternedString* name) noexcept {
    const auto bits = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(name));
    return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32);
}

// The room slot of the member `name` staged in `frame`, or kNoOwner. Names
// are interned: the same name is the same entry.
std::size_t Reader::FindStaged(Frame& frame, InternedString* name) {
    if (frame.names == nullptr) {
        for (std::size_t i = frame.start; i < room_.Size(); ++i) {
            if (room_[i].name == name) {
                return i;
            }
        }
        return kNoOwner;
    }
    for (std::size_t probe = HashName(name) & frame.namesMask;;
         probe = (probe + 1) & frame.namesMask) {
        const std::uint32_t entry = frame.names[probe];
        if (entry == 0) {
            return kNoOwner;
        }
        if (room_[frame.start + entry - 1].name == name) {
            return frame.start + entry - 1;
        }
    }
}

// Enters the staged member at room slot `at` into the index of `frame`,
// building or widening the index when it is due. At most half full, so a
// probe ends soon.
void Reader::IndexName(Frame& frame, std::size_t at) {
    const std::size_t staged = room_.Size() - frame.start;
    if (frame.names == nullptr && staged <= kScannedMembers) {
        return;
    }
    if (frame.names == nullptr || staged * 2 > frame.namesMask + 1) {
        std::size_t buckets = 64;
        while (buckets < staged * 2) {
            buckets *= 2;
        }
        auto* names = static_cast<std::uint32_t*>(PluginAllocate(buckets * sizeof(std::uint32_t)));
        if (names == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(names, 0, buckets * sizeof(std::uint32_t));
        PluginFree(frame.names);
        frame.names = names;
        frame.namesMask = buckets - 1;
        for (std::size_t i = 0; i + 1 < staged; ++i) {
            std::size_t probe = HashName(room_[frame.start + i].name) & frame.namesMask;
            while (names[probe] != 0) {
                probe = (probe + 1) & frame.namesMask;
            }
            names[probe] = static_cast<std::uint32_t>(i + 1);
        }
    }
    std::size_t probe = HashName(room_[at].name) & frame.namesMask;
    while (frame.names[probe] != 0) {
        probe = (probe + 1) & frame.namesMask;
    }
    frame.names[probe] = static_cast<std::uint32_t>(at - frame.start + 1);
}

// Of the two places of the set of `frame`, the one whose first key is `key`,
// or else the one to be replaced when the map closes.
void Reader::ChoosePlace(Frame& frame, std::string_view key) noexcept {
    const std::uint32_t set = frame.place / 2;
    const std::uint32_t last = lastWay_[set];
    // The one used last first: the maps of a list follow each other.
    for (std::uint32_t other = 0; other < 2; ++other) {
        const std::uint32_t place = 2 * set + (last ^ other);
        // A frame is unchosen only once the templates exist; the analyser
        // cannot follow that through the frame.
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
        const KeyTemplate& candidate = templates_[place];
        if (candidate.count == 0) {
            continue;
        }
        const InternedString* first = candidate.names[0];
        if (first->length == key.size() && EqualBytes(first->Text(), key.data(), key.size())) {
            frame.place = place;
            frame.matched = 0;
            frame.generation = candidate.generation;
            lastWay_[set] = static_cast<std::uint8_t>(last ^ other);
            return;
        }
    }
    frame.matched = kMissed;
    frame.place = 2 * set + (last ^ 1);
}

Value& Reader::StageMember(Frame& frame, std::string_view key, std::size_t& owner) {
    const char* end = reinterpret_cast<const char*>(data_ + size_);
    if (frame.matched == kUnchosen) {
        ChoosePlace(frame, key);
    }
    if (frame.matched != kMissed) {
        // A frame has a place only once the templates exist.
        // NOLINTNEXTLINE(clang-analyzer-core.NullDereference)
        const KeyTemplate& expected = templates_[frame.place];
        InternedString* name =
            frame.matched < expected.count && frame.generation == expected.generation
                ? expected.names[frame.matched]
                : nullptr;
        // A key with a NUL is longer than its name.
        if (name != nullptr && name->length == key.size() &&
            EqualBytes(name->Text(), key.data(), key.size())) {
            MemberSlot& slot = room_.Push(NamePrefix(name, key.data(), end));
            ValueAssembly::ReferenceName(name);
            slot.name = name;
            fresh_ = Fresh::Raw;
            ++frame.matched;
            owner = room_.Size() - 1;
            return slot.value;
        }
        frame.matched = kMissed;
    }
    InternedString* name = ValueAssembly::InternNameWithoutNul(
        *root_, key.substr(0, TextLength(key.data(), key.size(), end)));
    owner = FindStaged(frame, name);
    if (owner != kNoOwner) {
        ValueAssembly::ReleaseName(*root_, name);
        return room_[owner].value;
    }
    MemberSlot* slot;
    try {
        slot = &room_.Push(NamePrefix(name, key.data(), end));
    } catch (...) {
        ValueAssembly::ReleaseName(*root_, name);
        throw;
    }
    slot->name = name;
    owner = room_.Size() - 1;
    try {
        IndexName(frame, owner);
    } catch (...) {
        ValueAssembly::InitStaged(*root_, &slot->value);
        throw;
    }
    fresh_ = Fresh::Raw;
    return room_[owner].value;
}

// The node the next value goes into, closing the containers that are
// complete; null when the first value is complete, the input has ended or a
// key failed.
Value* Reader::Next(std::size_t& owner, bool& direct) {
    owner = kNoOwner;
    fresh_ = Fresh::No;
    while (!stack_.Empty()) {
        Frame& top = stack_.Top();
        if (top.index == top.count) {
            Close(top);
            stack_.Pop();
            continue;
        }
        if (position_ == size_) {
            return nullptr;
        }
        switch (top.mode) {
            case FrameMode::Array:
                direct = false;
                owner = kNoOwner;
                context_ = top.context + 1;
                if (top.elements != nullptr) {
                    // Scalars go into their elements here, without a round
                    // through the caller; a container or anything amiss goes
                    // there.
                    for (;;) {
                        Value* element = top.elements + top.index;
                        ++top.index;
                        --claimed_;
                        if (!ReadFresh<false>(*element, data_[position_++])) {
                            --position_;
                            return element;
                        }
                        if (top.index == top.count) {
                            break;
                        }
                        if (position_ == size_) {
                            return nullptr;
                        }
                    }
                    continue;
                }
                if (top.index++ < top.start) {
                    --claimed_;
                }
                return &Node(top).Append();
            case FrameMode::DirectArray:
                direct = true;
                owner = kNoOwner;
                return &Node(top).Element(static_cast<std::size_t>(top.index++));
            case FrameMode::Map:
                direct = false;
                for (;;) {
                    std::string_view key;
                    // A key without a value adds no member.
                    if (!ReadKey(key) || position_ == size_) {
                        return nullptr;
                    }
                    ++top.index;
                    Value& member = StageMember(top, key, owner);
                    if (fresh_ == Fresh::Raw) {
                        fresh_ = Fresh::No;
                        if (!ReadFresh<true>(member, data_[position_++])) {
                            --position_;
                            ValueAssembly::InitStaged(*root_, &member);
                            context_ = reinterpret_cast<std::uintptr_t>(room_[owner].name);
                            return &member;
                        }
                    } else {
                        context_ = reinterpret_cast<std::uintptr_t>(room_[owner].name);
                        return &member;
                    }
                    if (top.index == top.count) {
                        break;
                    }
                    if (position_ == size_) {
                        return nullptr;
                    }
                }
                continue;
            case FrameMode::DirectMap: {
                std::string_view key;
                if (!ReadKey(key) || position_ == size_) {
                    return nullptr;
                }
                ++top.index;
                direct = true;
                owner = kNoOwner;
                return &Node(top).Member(key);
            }
        }
    }
    return nullptr;
}

// Hands the staged members of a map to its node; arrays are built in place,
// and lose the elements announced that did not come.
void Reader::Close(Frame& frame) {
    if (frame.mode == FrameMode::Array) {
        if (frame.elements != nullptr && frame.index != frame.count) {
            ValueAssembly::EndElements(Node(frame), static_cast<std::size_t>(frame.index));
        }
        return;
    }
    if (frame.mode != FrameMode::Map) {
        return;
    }
    PluginFree(frame.names);
    frame.names = nullptr;
    MemberSlot* first = room_.Data() + frame.start;
    const std::size_t count = room_.Size() - frame.start;
    MemberSlot* ordered = first;
    const KeyTemplate* expected = Template(frame.place);
    if (expected != nullptr && frame.matched == count && count == expected->count &&
        frame.generation == expected->generation) {
        if (!expected->inOrder) {
            auto* moved = static_cast<MemberSlot*>(scratch_.Get(count * sizeof(MemberSlot)));
            for (std::size_t i = 0; i < count; ++i) {
                std::memcpy(static_cast<void*>(&moved[i]),
                            static_cast<const void*>(&first[expected->order[i]]),
                            sizeof(MemberSlot));
            }
            ordered = moved;
        }
    } else if (frame.matched == kMissed && count != 0 && count <= KeyTemplate::kMostKeys &&
               size_ >= kRememberingInput) {
        Remember(frame.place, first, count);
        KeyTemplate& remembered = templates_[frame.place];
        ordered = SortStaged(first, count, remembered.order);
        remembered.inOrder = ordered == first;
    } else {
        ordered = SortStaged(first, count, nullptr);
    }
    // Copies in the scratch until the node has them: should that fail the
    // room still holds the originals, which the reader gives back.
    ValueAssembly::AdoptMembers(Node(frame), ordered, count);
    room_.Truncate(frame.start);
}

// Takes the names of `slots`, in input order, as those expected at `place`.
void Reader::Remember(std::size_t place, const MemberSlot* slots, std::size_t count) {
    if (templates_ == nullptr) {
        templates_ =
            static_cast<KeyTemplate*>(PluginAllocate(kRememberedPlaces * sizeof(KeyTemplate)));
        if (templates_ == nullptr) {
            throw std::bad_alloc();
        }
        for (std::size_t i = 0; i < kRememberedPlaces; ++i) {
            templates_[i].count = 0;
            templates_[i].generation = 0;
        }
    }
    lastWay_[place / 2] = static_cast<std::uint8_t>(place % 2);
    KeyTemplate& remembered = templates_[place];
    for (std::uint32_t i = 0; i < remembered.count; ++i) {
        ValueAssembly::ReleaseName(*root_, remembered.names[i]);
    }
    for (std::size_t i = 0; i < count; ++i) {
        ValueAssembly::ReferenceName(slots[i].name);
        remembered.names[i] = slots[i].name;
    }
    remembered.count = static_cast<std::uint32_t>(count);
    ++remembered.generation;
}

// Slots are copied bytewise (a Value holds no pointer to itself) into the
// scratch, in name order, unless they are in order already: returns where
// they are in order, `slots` or the scratch. Fills `order` (if not null and
// they were not in order) with the input index of each slot by name order.
MemberSlot* Reader::SortStaged(MemberSlot* slots, std::size_t count, std::uint8_t* order) {
    if (count < 2) {
        return slots;
    }
    const std::uint64_t* prefixes = room_.Prefixes() + (slots - room_.Data());
    const auto before = [slots](const SortKey& a, const SortKey& b) noexcept {
        if (a.prefix != b.prefix) {
            return a.prefix < b.prefix;
        }
        return CompareNames(slots[a.index].name, slots[b.index].name->View()) < 0;
    };
    constexpr std::size_t kInsertionSort = 24;
    const std::size_t keyBytes = (count * sizeof(SortKey) + alignof(MemberSlot) - 1) /
                                 alignof(MemberSlot) * alignof(MemberSlot);
    auto* keys = static_cast<SortKey*>(scratch_.Get(keyBytes + count * sizeof(MemberSlot)));
    bool sorted = true;
    keys[0] = SortKey{prefixes[0], 0};
    for (std::size_t i = 1; i < count; ++i) {
        keys[i] = SortKey{prefixes[i], i};
        sorted = sorted && before(keys[i - 1], keys[i]);
    }
    if (sorted) {
        return slots;
    }
    if (count <= kInsertionSort) {
        for (std::size_t i = 1; i < count; ++i) {
            const SortKey held = keys[i];
            std::size_t at = i;
            while (at != 0 && before(held, keys[at - 1])) {
                keys[at] = keys[at - 1];
                --at;
            }
            keys[at] = held;
        }
    } else {
        std::sort(keys, keys + count, before);
    }
    auto* moved = reinterpret_cast<MemberSlot*>(reinterpret_cast<unsigned char*>(keys) + keyBytes);
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(static_cast<void*>(&moved[i]), static_cast<const void*>(&slots[keys[i].index]),
                    sizeof(MemberSlot));
    }
    if (order != nullptr) {
        for (std::size_t i = 0; i < count; ++i) {
            order[i] = static_cast<std::uint8_t>(keys[i].index);
        }
    }
    return moved;
}

std::size_t Reader::Run() {
    Value* target = root_;
    std::size_t owner = kNoOwner;
    bool direct = false;
    while (ok_ && position_ < size_) {
        ReadValue(*target, owner, direct, data_[position_++]);
        if (!ok_) {
            break;
        }
        target = Next(owner, direct);
        if (target == nullptr) {
            break;
        }
    }
    if (ok_) {
        // The input ended inside open containers: they keep what they have.
        while (!stack_.Empty()) {
            Close(stack_.Top());
            stack_.Pop();
        }
    }
    return position_;
}

}  // namespace

ValueResult ReadMessagePack(const std::uint8_t* data, std::size_t size, std::size_t* consumed) {
    if (data == nullptr) {
        size = 0;
    }
    if (consumed != nullptr) {
        *consumed = 0;
    }
    try {
        ValueResult result;
        ValueAssembly::ExpectTexts(result.GetValue(), reinterpret_cast<const char*>(data), size);
        std::size_t position = 0;
        {
            Reader reader(data, size, result);
            position = reader.Run();
        }
        if (consumed != nullptr) {
            *consumed = position;
        }
        return result;
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

bool LooksLikeMessagePack(const std::uint8_t* data, std::size_t size) noexcept {
    if (data == nullptr || size == 0) {
        return false;
    }
    return (data[0] >= 0x80 && data[0] <= 0x9F) || (data[0] >= 0xDC && data[0] <= 0xDF);
}

}  // namespace Zarn::Runtime
