#pragma once
// The value record exchanged with the host, and the entry of a structure.
//
// Ownership: whoever builds a HostValue owns what its owned kinds point to
// (texts and bytes of kinds 6 and 8, the arrays of kinds 9 and 10, and names
// whose entry says so) and releases it with ReleaseHostValue, unless it hands
// the record to the other side together with an operation that releases it
// (for instance the release operation of a HostResponse). Borrowed kinds 5
// and 7 point at memory the builder does not own and never free.
#include <cstddef>
#include <cstdint>

namespace Zarn::Runtime {

enum class HostValueKind : std::int32_t {
    Empty = 0,
    Bool = 1,
    Signed = 2,
    Unsigned = 3,
    Float = 4,
    StringBorrowed = 5,
    StringOwned = 6,
    BlobBorrowed = 7,
    BlobOwned = 8,
    Collection = 9,
    Structure = 10,
};

// "" for kind 0 and for any code outside 0..10; else the name used in messages.
const char* HostValueKindName(HostValueKind kind) noexcept;

struct HostValue;
struct HostStructEntry;

#pragma pack(push, 1)

struct HostValueText {
    const char* text;  // NUL-terminated
    std::uint32_t length;
};

struct HostValueBytes {
    const std::uint8_t* bytes;
    std::uint32_t count;
};

struct HostValueArray {
    HostValue* elements;
    std::uint32_t count;
};

struct HostValueEntries {
    HostStructEntry* entries;
    std::uint32_t count;
};

union HostValuePayload {
    std::uint8_t boolean;
    std::int64_t signedValue;
    std::uint64_t unsignedValue;
    double floatValue;
    HostValueText string;
    HostValueBytes blob;
    HostValueArray collection;
    HostValueEntries structure;
};

struct HostValue {
    HostValueKind kind;
    HostValuePayload payload;
};

struct HostStructEntry {
    const char* name;  // NUL-terminated
    HostValue value;
    std::uint8_t ownsName;  // 1 when the entry's owner must free the name
};

#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostValuePayload) == 8);
static_assert(sizeof(HostValue) == 12);
static_assert(offsetof(HostValue, kind) == 0);
static_assert(offsetof(HostValue, payload) == 4);
static_assert(offsetof(HostValueText, length) == 4);
static_assert(offsetof(HostValueBytes, count) == 4);
static_assert(offsetof(HostValueArray, count) == 4);
static_assert(offsetof(HostValueEntries, count) == 4);
static_assert(sizeof(HostStructEntry) == 17);
static_assert(offsetof(HostStructEntry, name) == 0);
static_assert(offsetof(HostStructEntry, value) == 4);
static_assert(offsetof(HostStructEntry, ownsName) == 16);
#else
static_assert(sizeof(HostValuePayload) == 12);
static_assert(sizeof(HostValue) == 16);
static_assert(offsetof(HostValue, kind) == 0);
static_assert(offsetof(HostValue, payload) == 4);
static_assert(offsetof(HostValueText, length) == 8);
static_assert(offsetof(HostValueBytes, count) == 8);
static_assert(offsetof(HostValueArray, count) == 8);
static_assert(offsetof(HostValueEntries, count) == 8);
static_assert(sizeof(HostStructEntry) == 25);
static_assert(offsetof(HostStructEntry, name) == 0);
static_assert(offsetof(HostStructEntry, value) == 8);
static_assert(offsetof(HostStructEntry, ownsName) == 24);
#endif

}  // namespace Zarn::Runtime
