/*
 * Fixes the byte layout of the tree that describes a plug-in's functions, types and events.
 * HostApiDescription is the root and holds the head and the count of three lists; each function
 * leads on to its arguments, and each type to its fields or its enumerators. Packing removes all
 * padding, so a member's offset is the sum of the widths before it. The assertions at the end
 * repeat these sums as numbers, so that a moved, added or resized member stops the build before it
 * can reach the host.
 */
#pragma once
// The packed records through which a plug-in describes its API to the host.
// Each record's first word links to the next record of its array (null in the
// last); every text is NUL-terminated.
//
// Ownership: the plug-in builds and owns every record and every text they
// point to; the host only reads them, and they stay valid until the plug-in's
// Stop returns. On i386 the layout is the host's own; on 64-bit builds
// pointers, texts, arrays and the function context widen to 8 bytes while
// words, counts, codes and flags keep their width.
#include <cstddef>
#include <cstdint>

namespace Zarn::Runtime {

#pragma pack(push, 1)

// With the one-byte flag at the end, the i386 record takes 25 bytes, so neighbours in an array
// cannot all be aligned. Reach members through the record type, which tells the compiler about the
// packing; a plain pointer to a member may be misaligned.
struct HostArgumentDescription {
    HostArgumentDescription* next;
    const char* name;
    const char* description;
    std::int32_t typeCode;
    std::int32_t elementTypeCode;
    const char* typeName;
    std::uint8_t optional;
};

// Arguments hang off the function as a list of their own, given by head and count. The return
// value has no record: its codes and type name sit directly in the function, between the arguments
// and the texts.
struct HostFunctionDescription {
    HostFunctionDescription* next;
    std::uint32_t reserved;  // always 0
    void* context;           // 0 here; the route layer puts the request context there
    const char* name;
    const char* nameSpace;
    HostArgumentDescription* arguments;
    std::uint32_t argumentCount;
    std::int32_t returnTypeCode;
    std::int32_t returnElementTypeCode;
    const char* returnTypeName;
    const char* description;
    const char* help;
    // This single byte sits in the middle of the record, so everything after it lies at an odd
    // offset on i386: asyncTypeName is at 49, where natural alignment would put it at 52.
    std::uint8_t threadSafe;
    const char* asyncTypeName;
    // The tags are a plain array of text pointers without links, unlike the records, so tagCount
    // has to match the array's length.
    const char* const* tags;
    std::uint32_t tagCount;
};

// Has the same type code, element code, type name and flag as an argument, with the offset word
// added before them; that word makes it 29 bytes on i386 against the argument's 25.
struct HostFieldDescription {
    HostFieldDescription* next;
    const char* name;
    const char* description;
    std::uint32_t offset;
    std::int32_t typeCode;
    std::int32_t elementTypeCode;
    const char* typeName;
    std::uint8_t optional;
};

// The value is a signed 32-bit word on every build, so an enumerator has to fit that range
// whatever its C++ underlying type.
struct HostEnumValueDescription {
    HostEnumValueDescription* next;
    const char* name;
    const char* description;
    std::int32_t value;
};

// Structures and enumerations share this record. Which of the two lists is set tells them apart,
// and memberCount belongs to that list, so the count must be written together with the matching
// pointer.
struct HostTypeDescription {
    HostTypeDescription* next;
    const char* name;
    const char* nameSpace;
    std::uint32_t size;
    const char* description;
    const char* const* tags;
    std::uint32_t tagCount;
    HostFieldDescription* fields;           // set when the type has members
    HostEnumValueDescription* enumerators;  // set otherwise
    std::uint32_t memberCount;              // members, or else enumerators
};

// Names its payload type by text alone; there is no type code beside it as there is for arguments,
// fields and return values.
struct HostEventDescription {
    HostEventDescription* next;
    const char* name;
    const char* nameSpace;
    const char* payloadTypeName;
    const char* description;
    const char* const* tags;
    std::uint32_t tagCount;
};

// The root is a single record and so has no link word. Each count must agree with the number of
// records reachable from the head before it.
struct HostApiDescription {
    HostFunctionDescription* functions;
    std::uint32_t functionCount;
    HostTypeDescription* types;
    std::uint32_t typeCount;
    HostEventDescription* events;
    std::uint32_t eventCount;
};

#pragma pack(pop)

#if defined(__i386__)
// The i386 checks pin every member except the first of each record, which is at offset 0 by the
// language's rules. Six 4-byte words make the 24 bytes here.
static_assert(sizeof(HostApiDescription) == 24);
static_assert(offsetof(HostApiDescription, functionCount) == 4);
static_assert(offsetof(HostApiDescription, types) == 8);
static_assert(offsetof(HostApiDescription, typeCount) == 12);
static_assert(offsetof(HostApiDescription, events) == 16);
static_assert(offsetof(HostApiDescription, eventCount) == 20);

// Twelve 4-byte members come to 48, the threadSafe byte makes 49, and three more 4-byte members
// end at 61.
static_assert(sizeof(HostFunctionDescription) == 61);
static_assert(offsetof(HostFunctionDescription, reserved) == 4);
static_assert(offsetof(HostFunctionDescription, context) == 8);
static_assert(offsetof(HostFunctionDescription, name) == 12);
static_assert(offsetof(HostFunctionDescription, nameSpace) == 16);
static_assert(offsetof(HostFunctionDescription, arguments) == 20);
static_assert(offsetof(HostFunctionDescription, argumentCount) == 24);
static_assert(offsetof(HostFunctionDescription, returnTypeCode) == 28);
static_assert(offsetof(HostFunctionDescription, returnElementTypeCode) == 32);
static_assert(offsetof(HostFunctionDescription, returnTypeName) == 36);
static_assert(offsetof(HostFunctionDescription, description) == 40);
static_assert(offsetof(HostFunctionDescription, help) == 44);
static_assert(offsetof(HostFunctionDescription, threadSafe) == 48);
static_assert(offsetof(HostFunctionDescription, asyncTypeName) == 49);
static_assert(offsetof(HostFunctionDescription, tags) == 53);
static_assert(offsetof(HostFunctionDescription, tagCount) == 57);

static_assert(sizeof(HostArgumentDescription) == 25);
static_assert(offsetof(HostArgumentDescription, name) == 4);
static_assert(offsetof(HostArgumentDescription, description) == 8);
static_assert(offsetof(HostArgumentDescription, typeCode) == 12);
static_assert(offsetof(HostArgumentDescription, elementTypeCode) == 16);
static_assert(offsetof(HostArgumentDescription, typeName) == 20);
static_assert(offsetof(HostArgumentDescription, optional) == 24);

// Ten members of 4 bytes each, with no byte-sized flag, so this record has the same layout with or
// without packing on i386.
static_assert(sizeof(HostTypeDescription) == 40);
static_assert(offsetof(HostTypeDescription, name) == 4);
static_assert(offsetof(HostTypeDescription, nameSpace) == 8);
static_assert(offsetof(HostTypeDescription, size) == 12);
static_assert(offsetof(HostTypeDescription, description) == 16);
static_assert(offsetof(HostTypeDescription, tags) == 20);
static_assert(offsetof(HostTypeDescription, tagCount) == 24);
static_assert(offsetof(HostTypeDescription, fields) == 28);
static_assert(offsetof(HostTypeDescription, enumerators) == 32);
static_assert(offsetof(HostTypeDescription, memberCount) == 36);

static_assert(sizeof(HostFieldDescription) == 29);
static_assert(offsetof(HostFieldDescription, name) == 4);
static_assert(offsetof(HostFieldDescription, description) == 8);
static_assert(offsetof(HostFieldDescription, offset) == 12);
static_assert(offsetof(HostFieldDescription, typeCode) == 16);
static_assert(offsetof(HostFieldDescription, elementTypeCode) == 20);
static_assert(offsetof(HostFieldDescription, typeName) == 24);
static_assert(offsetof(HostFieldDescription, optional) == 28);

static_assert(sizeof(HostEnumValueDescription) == 16);
static_assert(offsetof(HostEnumValueDescription, name) == 4);
static_assert(offsetof(HostEnumValueDescription, description) == 8);
static_assert(offsetof(HostEnumValueDescription, value) == 12);

static_assert(sizeof(HostEventDescription) == 28);
static_assert(offsetof(HostEventDescription, name) == 4);
static_assert(offsetof(HostEventDescription, nameSpace) == 8);
static_assert(offsetof(HostEventDescription, payloadTypeName) == 12);
static_assert(offsetof(HostEventDescription, description) == 16);
static_assert(offsetof(HostEventDescription, tags) == 20);
static_assert(offsetof(HostEventDescription, tagCount) == 24);
#elif defined(__x86_64__)
// On x86-64 pointers count 8 and words 4, so the root is three pairs of 12 bytes. Here the sizes
// and a selection of offsets are checked, mainly where the two widths mix.
static_assert(sizeof(HostApiDescription) == 36);
static_assert(sizeof(HostFunctionDescription) == 101);
static_assert(offsetof(HostFunctionDescription, reserved) == 8);
// The 8-byte context follows an 8-byte link and a 4-byte word, hence 12; without packing the
// compiler would move it to 16 and shift everything behind it.
static_assert(offsetof(HostFunctionDescription, context) == 12);
static_assert(offsetof(HostFunctionDescription, name) == 20);
static_assert(offsetof(HostFunctionDescription, argumentCount) == 44);
static_assert(offsetof(HostFunctionDescription, threadSafe) == 80);
static_assert(offsetof(HostFunctionDescription, asyncTypeName) == 81);
static_assert(offsetof(HostFunctionDescription, tagCount) == 97);
static_assert(sizeof(HostArgumentDescription) == 41);
static_assert(sizeof(HostTypeDescription) == 68);
static_assert(offsetof(HostTypeDescription, size) == 24);
static_assert(offsetof(HostTypeDescription, fields) == 48);
static_assert(offsetof(HostTypeDescription, memberCount) == 64);
// Four pointers make 32 bytes, three words 12 and the flag 1, which gives 45.
static_assert(sizeof(HostFieldDescription) == 45);
static_assert(sizeof(HostEnumValueDescription) == 28);
static_assert(sizeof(HostEventDescription) == 52);
#endif

}  // namespace Zarn::Runtime
