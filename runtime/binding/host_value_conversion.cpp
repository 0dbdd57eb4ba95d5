/*
 * Carries value trees across the host boundary: ToHostValue writes a Value as HostValue records
 * with their own copies of texts, blobs and names, FromHostValue reads records into a Value, and
 * ReleaseHostValue gives a record tree's memory back. None of them recurses: the conversions keep
 * pending nodes in a SmallBuffer, and the release stores its way back in the tree itself. Trees
 * built here use the plugin allocator and are freed through PluginFree. A zeroed record counts as
 * empty, which both building and releasing rely on.
 */
#include "runtime/binding/host_value_conversion.h"

#include <cstring>
#include <new>

#include "runtime/memory/allocator.h"
#include "runtime/memory/small_buffer.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {
namespace {

constexpr std::string_view kIncompatibleKind =
    "Couldn't assign value to '%1' of type object because the input is of an incompatible type "
    "'%2'.";

// A count of 0 gives null, so empty arrays are stored as null; a failed allocation is thrown
// instead. Zeroing makes slots that are not filled yet read as empty records without an owned
// name.
template <typename T>
T* AllocateZeroed(std::size_t count) {
    if (count == 0) {
        return nullptr;
    }
    // Without this test the product could wrap: for a 16-byte T and a 64-bit size_t, a count of
    // 2^60 would ask for 0 bytes.
    if (count > SIZE_MAX / sizeof(T)) {
        throw std::bad_alloc();
    }
    void* memory = PluginAllocate(count * sizeof(T));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(memory, 0, count * sizeof(T));
    return static_cast<T*>(memory);
}

// Texts of a tree are NUL-terminated where they end, so the host gets a
// plain copy.
char* CopyText(std::string_view text) {
    char* copy = PluginDuplicateText(text.data());
    if (copy == nullptr) {
        throw std::bad_alloc();
    }
    return copy;
}

// The StringOwned kind is what makes ReleaseHostScalar free this copy later.
void SetText(HostValue& out, std::string_view text) {
    out.kind = HostValueKind::StringOwned;
    out.payload.string = HostValueText{CopyText(text), static_cast<std::uint32_t>(text.size())};
}

}  // namespace

// Each popped node is written to its slot, and its children are pushed with theirs. Whatever `out`
// held is overwritten, not released. Running out of memory is thrown as std::bad_alloc, when part
// of the tree may already hang under `out`.
void ToHostValue(const Value& value, HostValue& out, const EnumNameLookup* lookup) {
    struct Item {
        const Value* source;
        HostValue* target;
    };
    SmallBuffer<Item, 32> work;
    work.Push(Item{&value, &out});
    while (!work.Empty()) {
        const Item item = work.Pop();
        const Value& from = *item.source;
        HostValue& to = *item.target;
        std::memset(&to, 0, sizeof(HostValue));
        switch (from.Kind()) {
            case ValueKind::Empty:
                break;
            case ValueKind::Bool:
                to.kind = HostValueKind::Bool;
                to.payload.boolean = from.GetBool() ? 1 : 0;
                break;
            case ValueKind::Signed:
                to.kind = HostValueKind::Signed;
                to.payload.signedValue = from.GetSigned();
                break;
            case ValueKind::Unsigned:
                to.kind = HostValueKind::Unsigned;
                to.payload.unsignedValue = from.GetUnsigned();
                break;
            case ValueKind::Float:
                to.kind = HostValueKind::Float;
                to.payload.floatValue = from.GetFloat();
                break;
            case ValueKind::String:
                SetText(to, from.GetString());
                break;
            case ValueKind::Blob: {
                const ByteVector& bytes = *from.GetBlob();
                auto* copy = AllocateZeroed<std::uint8_t>(bytes.size());
                // An empty blob has no copy, and memcpy must not be given a null pointer even for
                // 0 bytes.
                if (copy != nullptr) {
                    std::memcpy(copy, bytes.data(), bytes.size());
                }
                to.kind = HostValueKind::BlobOwned;
                to.payload.blob = HostValueBytes{copy, static_cast<std::uint32_t>(bytes.size())};
                break;
            }
            case ValueKind::Enum: {
                const EnumValue enumValue = from.GetEnum();
                // An enumerator crosses as its name if the lookup knows one, otherwise as a signed
                // number, so the receiver has to expect either kind.
                const char* name = lookup != nullptr && enumValue.type != nullptr
                                       ? lookup->EnumeratorName(*enumValue.type, enumValue.value)
                                       : nullptr;
                if (name != nullptr) {
                    SetText(to, name);
                } else {
                    to.kind = HostValueKind::Signed;
                    to.payload.signedValue = enumValue.value;
                }
                break;
            }
            case ValueKind::Collection: {
                const std::span<const Value> elements = from.Elements();
                // The array has its final size from the start, so the slot addresses pushed below
                // stay valid until they are popped.
                HostValue* array = AllocateZeroed<HostValue>(elements.size());
                to.kind = HostValueKind::Collection;
                to.payload.collection =
                    HostValueArray{array, static_cast<std::uint32_t>(elements.size())};
                // Pushed last to first, so that the first element is popped first.
                for (std::size_t i = elements.size(); i-- > 0;) {
                    work.Push(Item{&elements[i], &array[i]});
                }
                break;
            }
            case ValueKind::Structure: {
                const Value::MemberRange members = from.Members();
                HostStructEntry* entries = AllocateZeroed<HostStructEntry>(members.size());
                to.kind = HostValueKind::Structure;
                to.payload.structure =
                    HostValueEntries{entries, static_cast<std::uint32_t>(members.size())};
                // Members are pushed in forward order and therefore converted last first; each has
                // its own entry, so the order in the result is unaffected.
                std::size_t i = 0;
                for (const Value::MemberView member : members) {
                    HostStructEntry& entry = entries[i++];
                    entry.name = CopyText(member.name);
                    // Set only once the copy exists, because the release frees a name on this flag
                    // alone.
                    entry.ownsName = 1;
                    work.Push(Item{&member.value, &entry.value});
                }
                break;
            }
        }
    }
}

// Builds the tree depth first: convert sets one node, and the loop feeds it the children of the
// innermost open container. For [1, [2]] it takes 1, opens the inner list, takes 2, then closes
// the inner and the outer list. A kind it does not know stops the walk, and `target` keeps what
// was built up to then. `record` and `message` may each be null.
bool FromHostValue(const HostValue& source, Value& target, std::string_view name,
                   HostValueErrorRecord* record, std::string* message) {
    // One frame per open container, so depth costs heap, not stack.
    struct Frame {
        const HostValue* source;
        Value* target;
        std::uint32_t next;
    };
    SmallBuffer<Frame, 32> open;

    // Converts one node; containers are opened and filled by the loop below.
    auto convert = [&open](const HostValue& from, Value& to) -> bool {
        to.Clear();
        switch (from.kind) {
            case HostValueKind::Empty:
                return true;
            case HostValueKind::Bool:
                to.SetBool(from.payload.boolean != 0);
                return true;
            case HostValueKind::Signed:
                to.SetSigned(from.payload.signedValue);
                return true;
            case HostValueKind::Unsigned:
                to.SetUnsigned(from.payload.unsignedValue);
                return true;
            case HostValueKind::Float:
                to.SetFloat(from.payload.floatValue);
                return true;
            case HostValueKind::StringBorrowed:
            case HostValueKind::StringOwned:
                // Only the pointer is passed on, so the text must end in a NUL; the recorded
                // length is not used.
                to.SetString(from.payload.string.text);
                return true;
            case HostValueKind::BlobBorrowed:
            case HostValueKind::BlobOwned: {
                const std::uint8_t* bytes = from.payload.blob.bytes;
                to.SetBlob(bytes, bytes == nullptr ? 0 : from.payload.blob.count);
                return true;
            }
            case HostValueKind::Collection: {
                to.MakeCollection();
                // A null array is read as empty whatever its count says. No frame is opened for
                // it, so the loop may index the array of an open frame up to its count.
                const std::uint32_t count =
                    from.payload.collection.elements == nullptr ? 0 : from.payload.collection.count;
                to.Reserve(count);
                if (count != 0) {
                    open.Push(Frame{&from, &to, 0});
                }
                return true;
            }
            case HostValueKind::Structure:
                to.MakeStructure();
                if (from.payload.structure.entries != nullptr &&
                    from.payload.structure.count != 0) {
                    open.Push(Frame{&from, &to, 0});
                }
                return true;
        }
        return false;
    };

    const HostValue* failed = nullptr;
    if (!convert(source, target)) {
        failed = &source;
    }
    while (failed == nullptr && !open.Empty()) {
        // The innermost container stays on top until its last child is done. Its parent gets no
        // new slot meanwhile, so the Value pointers held in open frames are not moved by a growing
        // parent.
        Frame& frame = open.Top();
        const HostValue& from = *frame.source;
        const std::uint32_t index = frame.next;
        const HostValue* child;
        Value* slot;
        if (from.kind == HostValueKind::Collection) {
            if (index == from.payload.collection.count) {
                open.Pop();
                continue;
            }
            child = &from.payload.collection.elements[index];
            slot = &frame.target->Element(index);
        } else {
            if (index == from.payload.structure.count) {
                open.Pop();
                continue;
            }
            const HostStructEntry& entry = from.payload.structure.entries[index];
            child = &entry.value;
            slot = &frame.target->Member(entry.name == nullptr ? "" : entry.name);
        }
        // The frame may move when convert opens a container: done with it.
        ++frame.next;
        if (!convert(*child, *slot)) {
            failed = child;
        }
    }
    if (failed == nullptr) {
        return true;
    }

    // Formatted before record->value is released, since the failed node would be gone by then if
    // `source` is that very value.
    std::string text = FormatText(kIncompatibleKind, name, HostValueKindName(failed->kind));
    if (record != nullptr) {
        ReleaseHostValue(record->value);
        // An earlier errorText is freed only if the record was already marked failed; otherwise
        // the field is not taken to own a text.
        if (record->failed != 0) {
            PluginFree(record->errorText);
        }
        record->errorText = PluginDuplicateText(text.c_str());
        record->failed = 1;
    }
    // Moving the text has to wait until the record has its duplicate.
    if (message != nullptr) {
        *message = std::move(text);
    }
    return false;
}

namespace {

bool IsHostContainer(const HostValue& value) noexcept {
    return value.kind == HostValueKind::Collection || value.kind == HostValueKind::Structure;
}

// Borrowed texts and blobs are left alone, as are kinds that own no memory.
void ReleaseHostScalar(const HostValue& value) noexcept {
    if (value.kind == HostValueKind::StringOwned) {
        PluginFree(const_cast<char*>(value.payload.string.text));
    } else if (value.kind == HostValueKind::BlobOwned) {
        PluginFree(const_cast<std::uint8_t*>(value.payload.blob.bytes));
    }
}

// Frees the scalars from the end of `container` (a copy whose count goes
// down as it goes) up to its last container child, whose slot it returns;
// null when nothing is left.
HostValue* PopLastHostContainer(HostValue& container) noexcept {
    // The lowered count marks the place: when a child is returned, its index equals the remaining
    // count, and ReleaseHostValue finds the slot again by it.
    if (container.kind == HostValueKind::Collection) {
        HostValue* elements = container.payload.collection.elements;
        while (elements != nullptr && container.payload.collection.count != 0) {
            HostValue& element = elements[--container.payload.collection.count];
            if (IsHostContainer(element)) {
                return &element;
            }
            ReleaseHostScalar(element);
        }
        return nullptr;
    }
    HostStructEntry* entries = container.payload.structure.entries;
    while (entries != nullptr && container.payload.structure.count != 0) {
        HostStructEntry& entry = entries[--container.payload.structure.count];
        // The name goes before the container test because the count has already passed this entry
        // and it is not visited again.
        if (entry.ownsName != 0) {
            PluginFree(const_cast<char*>(entry.name));
        }
        if (IsHostContainer(entry.value)) {
            return &entry.value;
        }
        ReleaseHostScalar(entry.value);
    }
    return nullptr;
}

}  // namespace

// Releasing never allocates, or running out of memory could stop memory
// from being given back: the walk descends into the last container child
// of each container and keeps the way back up in the slot that child
// leaves behind (pointer reversal), a record whose kind 0 marks the top.
void ReleaseHostValue(HostValue& value) noexcept {
    // The caller's record is emptied at once, so releasing it a second time finds kind 0 and frees
    // nothing.
    HostValue current = value;
    std::memset(&value, 0, sizeof(HostValue));
    HostValue up{};
    for (;;) {
        if (IsHostContainer(current)) {
            if (HostValue* child = PopLastHostContainer(current)) {
                // The child is copied out before its slot is overwritten. For ["a", ["b"], 3] the
                // 3 is passed, the outer list becomes `up` with count 1, and its slot 1 holds the
                // earlier `up`, the kind 0 record.
                const HostValue next = *child;
                *child = up;
                up = current;
                current = next;
                continue;
            }
            // The array is freed only when no child is left in it. For an empty container it is
            // null, so PluginFree has to accept null.
            if (current.kind == HostValueKind::Collection) {
                PluginFree(current.payload.collection.elements);
            } else {
                PluginFree(current.payload.structure.entries);
            }
        } else {
            ReleaseHostScalar(current);
        }
        if (up.kind == HostValueKind{}) {
            return;
        }
        // Climbs one level: the parent's count still names the slot the child left, and that slot
        // holds the grandparent. In the example above count 1 leads to slot 1, whose kind 0 marks
        // the outer list as the top, and only "a" is left to free.
        current = up;
        up = current.kind == HostValueKind::Collection
                 ? current.payload.collection.elements[current.payload.collection.count]
                 : current.payload.structure.entries[current.payload.structure.count].value;
    }
}

}  // namespace Zarn::Runtime
