#pragma once
// The packed records through which a plug-in describes its API to the host:
// the description itself, the route records that stand for its functions,
// and the argument, type, member, enumerator and event records they chain to.
//
// The host only reads them. They belong to the plug-in and stay valid until
// its Stop returns, so everything the host needs later is copied into an
// ApiModel right after the handshake.
#include <cstddef>
#include <cstdint>

#include "runtime/host/host_request.h"

namespace Zarn::KelHost {

#pragma pack(push, 1)

struct ArgumentRecord {
    const ArgumentRecord* next;
    const char* name;
    const char* description;
    std::int32_t typeCode;
    std::int32_t elementTypeCode;
    const char* typeName;
    std::uint8_t optional;
};

struct FieldRecord {
    const FieldRecord* next;
    const char* name;
    const char* description;
    std::uint32_t offset;
    std::int32_t typeCode;
    std::int32_t elementTypeCode;
    const char* typeName;
    std::uint8_t optional;
};

struct EnumeratorRecord {
    const EnumeratorRecord* next;
    const char* name;
    const char* description;
    std::int32_t value;
};

struct TypeRecord {
    const TypeRecord* next;
    const char* name;
    const char* nameSpace;
    std::uint32_t size;
    const char* description;
    const char* const* tags;
    std::uint32_t tagCount;
    const FieldRecord* fields;
    const EnumeratorRecord* enumerators;
    std::uint32_t count;  // members when `fields` is set, else enumerators
};

struct EventRecord {
    const EventRecord* next;
    const char* name;
    const char* nameSpace;
    const char* payloadTypeName;
    const char* description;
    const char* const* tags;
    std::uint32_t tagCount;
};

struct ArgumentLocationNode {
    const ArgumentLocationNode* next;
    std::uint32_t location;
};

// A function record followed by what the host needs to route requests to it.
struct RouteRecord {
    const RouteRecord* next;
    std::uint32_t zero;
    void* functionContext;  // handed back in every HostRequest for this function
    const char* name;
    const char* nameSpace;
    const ArgumentRecord* arguments;
    std::uint32_t argumentCount;
    std::int32_t returnTypeCode;
    std::int32_t returnElementTypeCode;
    const char* returnTypeName;
    const char* description;
    const char* help;
    std::uint8_t threadSafe;
    const char* asyncTypeName;
    const char* const* tags;
    std::uint32_t tagCount;
    // Route part.
    Runtime::HandleRequestFn handleRequest;
    const ArgumentLocationNode* argumentLocations;
    const char* pathTemplate;
    std::uint32_t method;
    std::uint8_t flag;
    const void* extraNodes;
    std::uint32_t extraNodeCount;
    const char* customMethod;
};

struct ApiDescriptionRecord {
    const RouteRecord* functions;
    std::uint32_t functionCount;
    const TypeRecord* types;
    std::uint32_t typeCount;
    const EventRecord* events;
    std::uint32_t eventCount;
};

#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(ArgumentRecord) == 25);
static_assert(sizeof(FieldRecord) == 29);
static_assert(sizeof(EnumeratorRecord) == 16);
static_assert(sizeof(TypeRecord) == 40);
static_assert(sizeof(EventRecord) == 28);
static_assert(sizeof(ArgumentLocationNode) == 8);
static_assert(offsetof(RouteRecord, handleRequest) == 61);
static_assert(offsetof(RouteRecord, customMethod) == 86);
static_assert(sizeof(RouteRecord) == 90);
static_assert(sizeof(ApiDescriptionRecord) == 24);
#else
static_assert(sizeof(ArgumentRecord) == 41);
static_assert(sizeof(FieldRecord) == 45);
static_assert(sizeof(EnumeratorRecord) == 28);
static_assert(sizeof(TypeRecord) == 68);
static_assert(sizeof(EventRecord) == 52);
static_assert(sizeof(ArgumentLocationNode) == 12);
static_assert(offsetof(RouteRecord, functionContext) == 12);
static_assert(offsetof(RouteRecord, threadSafe) == 80);
static_assert(offsetof(RouteRecord, handleRequest) == 101);
static_assert(offsetof(RouteRecord, method) == 125);
static_assert(offsetof(RouteRecord, customMethod) == 142);
static_assert(sizeof(RouteRecord) == 150);
static_assert(sizeof(ApiDescriptionRecord) == 36);
#endif

}  // namespace Zarn::KelHost
