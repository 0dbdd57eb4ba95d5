#include "runtime/formats/json_reader.h"

#include <array>
#include <cstring>

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/binding/value_work_stack.h"
#include "runtime/formats/json_text_stream.h"
#include "runtime/memory/allocator.h"
#include "runtime/support/format_text.h"

namespace rapidjson {
// Runs of indentation go a vector or a word at a time.
template <>
inline void SkipWhitespace(Zarn::Runtime::JsonTextStream& stream) {
    stream.SkipWhitespace();
}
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

using Tokeniser = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, TokeniserAllocator>;

// Raw room for staged children; they are moved out bytewise, never copied
// or destroyed by the room itself.
class StagingRoom {
public:
    StagingRoom() = default;
    StagingRoom(const StagingRoom&) = delete;
    StagingRoom& operator=(const StagingRoom&) = delete;
    ~StagingRoom() { PluginFree(slots_); }

    std::size_t Size() const noexcept { return size_; }
    // Null until the first Push.
    MemberSlot* Data() noexcept { return slots_; }
    MemberSlot& operator[](std::size_t index) noexcept { return slots_[index]; }
    // A slot with nothing in it yet; valid until the next Push.
    MemberSlot& Push() {
        if (size_ == capacity_) {
            const std::size_t capacity = capacity_ == 0 ? 64 : capacity_ * 2;
            void* moved = PluginReallocate(slots_, capacity * sizeof(MemberSlot));
            if (moved == nullptr) {
                throw std::bad_alloc();
            }
            slots_ = static_cast<MemberSlot*>(moved);
            capacity_ = capacity;
        }
        return slots_[size_++];
    }
    void Truncate(std::size_t size) noexcept { size_ = size; }

private:
    MemberSlot* slots_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

// Builds the tree from the tokeniser's events. The children of a container
// are staged and handed to it when it closes, in an array of exactly their
// number (ValueAssembly), the members sorted by name once. A member name
// that comes again in the same object addresses the staged member again. A
// container that the document writes into a second time (a repeated name
// with an array or object after an array or object), an object with more
// members than kStagedMembers, and everything inside either are built
// through the Value's own operations, which keep the same rules; nothing is
// staged while such a container is open, so the room does not move under it.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    TreeBuilder(Value& root, const JsonTextStream& stream) : root_(&root), stream_(&stream) {}
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    // What an abandoned document left staged goes back to the tree.
    ~TreeBuilder() {
        for (std::size_t i = 0; i < room_.Size(); ++i) {
            if (room_[i].name != nullptr) {
                ValueAssembly::ReleaseName(*root_, room_[i].name);
            }
            room_[i].value.Clear();
        }
    }

    bool Null() {
        (void)Target();
        return true;
    }
    bool Bool(bool value) {
        Target().SetBool(value);
        return true;
    }
    bool Int(int value) {
        Target().SetSigned(static_cast<std::int64_t>(value));
        return true;
    }
    bool Uint(unsigned value) {
        Target().SetUnsigned(static_cast<std::uint64_t>(value));
        return true;
    }
    bool Int64(std::int64_t value) {
        Target().SetSigned(value);
        return true;
    }
    bool Uint64(std::uint64_t value) {
        Target().SetUnsigned(value);
        return true;
    }
    bool Double(double value) {
        Target().SetFloat(value);
        return true;
    }
    // The value model stops texts and names at their first NUL itself.
    bool String(const char* text, rapidjson::SizeType length, bool) {
        Target().SetString(stream_->Text(text), length);
        return true;
    }
    bool StartObject() { return Open(true); }
    bool Key(const char* text, rapidjson::SizeType length, bool) {
        Frame& top = frames_.Top();
        const std::string_view name(stream_->Text(text), length);
        if (top.direct != nullptr) {
            member_ = &top.direct->Member(name);
            return true;
        }
        InternedString* entry = ValueAssembly::InternName(*root_, name);
        // Names are interned: the same name is the same entry.
        for (std::size_t i = top.start; i < room_.Size(); ++i) {
            if (room_[i].name == entry) {
                ValueAssembly::ReleaseName(*root_, entry);
                staged_ = i;
                member_ = nullptr;
                return true;
            }
        }
        if (room_.Size() - top.start == kStagedMembers) {
            ValueAssembly::ReleaseName(*root_, entry);
            Value& owner = Owner(top);
            Close(top);
            top.direct = &owner;
            member_ = &owner.Member(name);
            return true;
        }
        MemberSlot& slot = room_.Push();
        slot.name = entry;
        ValueAssembly::InitStaged(*root_, &slot.value);
        staged_ = room_.Size() - 1;
        member_ = nullptr;
        return true;
    }
    bool EndObject(rapidjson::SizeType) { return Shut(); }
    bool StartArray() { return Open(false); }
    bool EndArray(rapidjson::SizeType) { return Shut(); }

private:
    // Past this many members an object's names are no longer compared one
    // by one: it is built in place.
    static constexpr std::size_t kStagedMembers = 32;
    static constexpr std::size_t kRootOwner = SIZE_MAX;

    struct Frame {
        Value* direct;        // built in place into this container; null while staged
        std::size_t start;    // staged: its first child in the room
        std::size_t owner;    // staged: the room slot that holds it, or kRootOwner
        bool structure;
    };

    Value& Owner(const Frame& frame) noexcept {
        return frame.owner == kRootOwner ? *root_ : room_[frame.owner].value;
    }

    // The node the next value goes into: a new last element of an open
    // collection, the member named by the preceding key, or the root.
    Value& Target() {
        if (frames_.Empty()) {
            return *root_;
        }
        const Frame& top = frames_.Top();
        if (top.direct != nullptr) {
            return top.structure ? *member_ : top.direct->Append();
        }
        if (top.structure) {
            return room_[staged_].value;
        }
        MemberSlot& slot = room_.Push();
        slot.name = nullptr;
        ValueAssembly::InitStaged(*root_, &slot.value);
        return slot.value;
    }

    bool Open(bool structure) {
        if (frames_.Size() == kMaxJsonDepth) {
            return false;
        }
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
            frames_.Push(Frame{&target, 0, 0, structure});
            return true;
        }
        target.Clear();
        std::size_t owner = kRootOwner;
        if (!frames_.Empty()) {
            owner = frames_.Top().structure ? staged_ : room_.Size() - 1;
        }
        frames_.Push(Frame{nullptr, room_.Size(), owner, structure});
        return true;
    }

    bool Shut() {
        const Frame frame = frames_.Top();
        if (frame.direct == nullptr) {
            Close(frame);
        }
        frames_.Pop();
        return true;
    }

    // Hands the staged children of `frame` to its container.
    void Close(const Frame& frame) {
        MemberSlot* first = room_.Data() + frame.start;
        const std::size_t count = room_.Size() - frame.start;
        if (frame.structure) {
            SortByName(first, count);
            ValueAssembly::AdoptMembers(Owner(frame), first, count);
        } else {
            // Elements are Values side by side in the room's slots: gather
            // them first.
            auto* elements = reinterpret_cast<Value*>(static_cast<void*>(first));
            for (std::size_t i = 0; i < count; ++i) {
                std::memmove(static_cast<void*>(elements + i), static_cast<void*>(&first[i].value),
                             sizeof(Value));
            }
            try {
                ValueAssembly::AdoptElements(Owner(frame), elements, count);
            } catch (...) {
                // Back into their slots, so that the room still owns them.
                for (std::size_t i = count; i-- > 0;) {
                    std::memmove(static_cast<void*>(&first[i].value),
                                 static_cast<void*>(elements + i), sizeof(Value));
                    first[i].name = nullptr;
                }
                throw;
            }
        }
        room_.Truncate(frame.start);
    }

    // At most kStagedMembers distinct names: insertion sort, moving slots
    // bytewise (a Value holds no pointer to itself).
    static void SortByName(MemberSlot* slots, std::size_t count) noexcept {
        alignas(MemberSlot) unsigned char held[sizeof(MemberSlot)];
        for (std::size_t i = 1; i < count; ++i) {
            const InternedString* name = slots[i].name;
            std::size_t at = i;
            while (at != 0 && CompareNames(slots[at - 1].name, name->View()) > 0) {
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

    Value* root_;
    const JsonTextStream* stream_;
    StagingRoom room_;
    ValueWorkStack<Frame> frames_;
    std::size_t staged_ = 0;     // the room slot of the member named by the last key
    Value* member_ = nullptr;    // the same inside a container built in place
};

}  // namespace

namespace {

// `text[size]` is NUL.
ValueResult ReadJsonText(const char* text, std::size_t size) {
    ValueResult result;
    JsonTextStream stream(text, size);
    TokeniserAllocator allocator;
    Tokeniser tokeniser(&allocator);
    rapidjson::ParseResult parsed;
    {
        // Gone before the result is failed or handed out: what it still
        // stages belongs to the result's tree.
        TreeBuilder builder(result.GetValue(), stream);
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
    return ReadJsonText(text, std::strlen(text));
}

// A NUL inside the text ends it for the tokeniser as it does at the end.
ValueResult ReadJson(const std::string& text) { return ReadJsonText(text.c_str(), text.size()); }

bool LooksLikeJson(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    return index < text.size() && (text[index] == '{' || text[index] == '[');
}

}  // namespace Zarn::Runtime
