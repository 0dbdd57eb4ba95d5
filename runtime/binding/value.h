#pragma once
// The dynamic value that every piece of data crossing the plug-in's boundary
// passes through. A root owns a ValueArena (created on first need) with the
// tree's interned strings and its blocks; children share their root's
// arena and must not outlive it. A tree is used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/binding/type_id.h"
#include "runtime/memory/plugin_allocator.h"

namespace Zarn::Runtime {

enum class ValueKind : std::uint8_t {
    Empty = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    String = 5,
    Blob = 6,
    Enum = 7,
    Collection = 8,
    Structure = 9,
};

// "empty", "bool", ... as used in messages; "" for a code outside the enum.
const char* ValueKindName(ValueKind kind) noexcept;

using ByteVector = std::vector<std::uint8_t, PluginAllocator<std::uint8_t>>;

struct EnumValue {
    std::int32_t value = 0;
    const TypeId* type = nullptr;
};

class ValueArena;
struct InternedString;
struct StructureNode;
struct CollectionData;
struct MemberSlot;
struct BlobNode;

class Value {
public:
    Value() noexcept = default;
    ~Value();

    // Deep copy into this node's own arena. Running out of memory throws
    // std::bad_alloc and leaves this node empty and nothing allocated.
    Value(const Value& other);
    Value& operator=(const Value& other);
    // Root to root: constant-time exchange, never fails. Otherwise a deep
    // copy, which may run out of memory: then std::bad_alloc, this node
    // empty and the source unchanged. The source ends empty on success.
    // Not noexcept, honestly: the copy of a node that is not a root allocates.
    Value(Value&& other);             // NOLINT(performance-noexcept-move-constructor)
    Value& operator=(Value&& other);  // NOLINT(performance-noexcept-move-constructor)

    void Clear() noexcept;

    ValueKind Kind() const noexcept;
    bool IsEmpty() const noexcept { return Kind() == ValueKind::Empty; }
    bool IsRoot() const noexcept;
    bool HasArena() const noexcept { return ArenaPtr() != nullptr; }
    const ValueArena* Arena() const noexcept { return ArenaPtr(); }
    // empty 0; string/blob bytes; collection elements; structure members; else 1.
    std::size_t Size() const noexcept;

    // Setters clear the old content first, whatever its kind.
    void SetBool(bool value);
    void SetSigned(std::int64_t value);
    void SetUnsigned(std::uint64_t value);
    void SetFloat(double value);
    void SetString(const char* text, std::size_t length);
    void SetString(const char* text);
    void SetString(std::string_view text) { SetString(text.data(), text.size()); }
    void SetBlob(ByteVector&& bytes);
    void SetBlob(const std::uint8_t* bytes, std::size_t count);
    void SetEnum(std::int32_t value, const TypeId* type);

    // Containers (writing). Element/Member convert the node when needed.
    void MakeCollection();
    void Reserve(std::size_t count);
    Value& Element(std::size_t index);
    Value& Append() { return Element(SizeIfCollection()); }
    void MakeStructure();
    // The reference stays valid until the next insert of another member into
    // the same structure (members share one array, which moves and shifts
    // as it grows) or until the structure is cleared; inserts into other
    // structures, reads and iteration leave it alone. Keep a path, not a
    // reference, across inserts into the same structure.
    Value& Member(std::string_view name);

    // Reading. Misses give the shared immutable empty Value.
    const Value& FindMember(std::string_view name) const noexcept;
    bool HasMember(std::string_view name) const noexcept;
    const Value& GetElement(std::size_t index) const noexcept;

    // Typed reads: the payload when the kind matches exactly, else the default.
    bool GetBool(bool fallback = false) const noexcept;
    std::int64_t GetSigned(std::int64_t fallback = 0) const noexcept;
    std::uint64_t GetUnsigned(std::uint64_t fallback = 0) const noexcept;
    double GetFloat(double fallback = 0.0) const noexcept;
    std::string_view GetString(std::string_view fallback = {}) const noexcept;
    // Null when the node is not a blob.
    const ByteVector* GetBlob() const noexcept;
    EnumValue GetEnum(EnumValue fallback = {}) const noexcept;

    // Children in order: collection elements; structure members by name
    // (unsigned byte order). Empty ranges for other kinds.
    std::span<const Value> Elements() const noexcept;
    std::span<Value> MutableElements() noexcept;

    struct MemberView {
        std::string_view name;
        const Value& value;
    };
    // Invalidated by any insert into the structure it walks. Past the last
    // member it equals a default-constructed iterator.
    class MemberIterator {
    public:
        using difference_type = std::ptrdiff_t;
        using value_type = MemberView;

        MemberIterator() noexcept = default;
        MemberView operator*() const noexcept;
        MemberIterator& operator++() noexcept;
        MemberIterator operator++(int) noexcept {
            MemberIterator before = *this;
            ++*this;
            return before;
        }
        bool operator==(const MemberIterator& other) const noexcept {
            return first_ == other.first_ && second_ == other.second_;
        }

    private:
        friend class Value;
        // The next slot of each of the structure's two sorted runs,
        // [first_, split_) and [second_, end_).
        MemberIterator(const MemberSlot* first, const MemberSlot* split, const MemberSlot* second,
                       const MemberSlot* end) noexcept
            : first_(first), split_(split), second_(second), end_(end) {}
        const MemberSlot* Current() const noexcept;
        const MemberSlot* first_ = nullptr;
        const MemberSlot* split_ = nullptr;
        const MemberSlot* second_ = nullptr;
        const MemberSlot* end_ = nullptr;
    };

    class MemberRange {
    public:
        MemberIterator begin() const noexcept { return first_; }
        MemberIterator end() const noexcept { return MemberIterator(); }
        std::size_t size() const noexcept { return size_; }
        bool empty() const noexcept { return size_ == 0; }

    private:
        friend class Value;
        MemberRange(MemberIterator first, std::size_t size) noexcept : first_(first), size_(size) {}
        MemberIterator first_;
        std::size_t size_ = 0;
    };

    MemberRange Members() const noexcept;

    static const Value& Empty() noexcept;

private:
    std::size_t SizeIfCollection() const noexcept;

    union Payload {
        bool boolean;
        std::int64_t signedValue;
        std::uint64_t unsignedValue;
        double floatValue;
        InternedString* string;
        void* block;
    };

    ValueArena* ArenaPtr() const noexcept;
    void SetArenaPtr(ValueArena* arena) noexcept;
    void SetKindBits(ValueKind kind) noexcept;
    void SetOwner(bool owner) noexcept;
    // Exchanges payload, arena and kind; both nodes are roots.
    void SwapRoots(Value& other) noexcept;
    // What the destructor does; the node is an empty root without an arena
    // afterwards.
    void Release() noexcept;
    void CopyReplacing(const Value& source);

    Payload payload_{.unsignedValue = 0};
#if UINTPTR_MAX > 0xFFFFFFFFu
    // With 64-bit addresses the arena, the kind and the owner flag share one
    // word, so that a node takes 16 bytes as it does with 32-bit ones: the
    // arena is aligned to kStateBits + 1 bits' worth, which leaves the low
    // bits for the kind (bits 0 to 3) and the owner flag (bit 4).
    static constexpr std::uintptr_t kKindMask = 0x0F;
    static constexpr std::uintptr_t kOwnerBit = 0x10;
    static constexpr std::uintptr_t kStateBits = kKindMask | kOwnerBit;
    std::uintptr_t state_ = kOwnerBit;
#else
    ValueArena* arena_ = nullptr;
    ValueKind kind_ = ValueKind::Empty;
    bool owner_ = true;
#endif

    friend class ValueArena;
    friend struct ValueAccess;
    friend struct ValueStaging;
};

// A Value and a success flag. On failure the value is a structure holding
// the message as its single string member "error".
class [[nodiscard]] ValueResult {
public:
    ValueResult() = default;

    bool Ok() const noexcept { return ok_; }
    explicit operator bool() const noexcept { return ok_; }
    // Never throws: when even the message cannot be stored, the result
    // fails all the same and its error text reads "out of memory".
    void Fail(std::string_view message) noexcept;
    // Empty when ok; otherwise the member "error" when it is a string.
    std::string_view ErrorText() const noexcept;
    // Failed because the allocation functions failed (OutOfMemoryResult):
    // callers that answer the host turn it into their own out-of-memory
    // failure rather than an input error.
    bool OutOfMemory() const noexcept { return !ok_ && outOfMemory_; }

    Value& GetValue() noexcept { return value_; }
    const Value& GetValue() const noexcept { return value_; }

private:
    Value value_;
    bool ok_ = true;
    bool messageLost_ = false;
    bool outOfMemory_ = false;

    friend ValueResult OutOfMemoryResult() noexcept;
};

// A failed result whose error text reads "out of memory": what a reader or
// converter answers when the allocation functions fail it.
ValueResult OutOfMemoryResult() noexcept;

#if UINTPTR_MAX > 0xFFFFFFFFu
inline ValueKind Value::Kind() const noexcept {
    return static_cast<ValueKind>(state_ & kKindMask);
}
inline bool Value::IsRoot() const noexcept {
    return (state_ & kOwnerBit) != 0;
}
inline ValueArena* Value::ArenaPtr() const noexcept {
    return reinterpret_cast<ValueArena*>(state_ & ~kStateBits);
}
inline void Value::SetArenaPtr(ValueArena* arena) noexcept {
    state_ = reinterpret_cast<std::uintptr_t>(arena) | (state_ & kStateBits);
}
inline void Value::SetKindBits(ValueKind kind) noexcept {
    state_ = (state_ & ~kKindMask) | static_cast<std::uintptr_t>(kind);
}
inline void Value::SetOwner(bool owner) noexcept {
    state_ = owner ? (state_ | kOwnerBit) : (state_ & ~kOwnerBit);
}
inline void Value::SwapRoots(Value& other) noexcept {
    std::swap(payload_, other.payload_);
    std::swap(state_, other.state_);
}
#else
inline ValueKind Value::Kind() const noexcept {
    return kind_;
}
inline bool Value::IsRoot() const noexcept {
    return owner_;
}
inline ValueArena* Value::ArenaPtr() const noexcept {
    return arena_;
}
inline void Value::SetArenaPtr(ValueArena* arena) noexcept {
    arena_ = arena;
}
inline void Value::SetKindBits(ValueKind kind) noexcept {
    kind_ = kind;
}
inline void Value::SetOwner(bool owner) noexcept {
    owner_ = owner;
}
inline void Value::SwapRoots(Value& other) noexcept {
    std::swap(payload_, other.payload_);
    std::swap(arena_, other.arena_);
    std::swap(kind_, other.kind_);
}
#endif

}  // namespace Zarn::Runtime
