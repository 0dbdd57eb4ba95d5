#pragma once
// The API as the host receives it: the description's functions array holds
// one route record per routed function. Each route record begins with the
// function's own record (its first word then linking the route records, its
// context word pointing at what the plug-in needs to serve the route) and
// adds the request operation, the argument locations, the path template, the
// method and the custom method name.
//
// Ownership: as for the rest of the description, the plug-in owns every route
// record and what it points to until its Stop returns; the host only reads.
#include <cstddef>
#include <cstdint>

#include "runtime/abi/api_description.h"
#include "runtime/abi/host_request.h"

namespace Zarn::Runtime {

#pragma pack(push, 1)

struct HostArgumentLocationNode {
    HostArgumentLocationNode* next;
    std::uint32_t location;  // ArgumentLocation 0..5
};

struct HostRouteTextsNode {
    HostRouteTextsNode* next;
    const char* const* texts;
    std::uint32_t count;
};

struct HostRouteDescription {
    HostFunctionDescription function;  // function.next links the route records
    HandleRequestFn requestOperation;
    HostArgumentLocationNode* argumentLocations;
    const char* pathTemplate;
    std::uint32_t method;       // 1..8, else 0
    std::uint8_t flag;          // 0
    HostRouteTextsNode* texts;  // none
    std::uint32_t textCount;    // 0
    const char* customMethodName;
};

#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostArgumentLocationNode) == 8);
static_assert(sizeof(HostRouteTextsNode) == 12);
static_assert(sizeof(HostRouteDescription) == 90);
static_assert(offsetof(HostRouteDescription, requestOperation) == 61);
static_assert(offsetof(HostRouteDescription, argumentLocations) == 65);
static_assert(offsetof(HostRouteDescription, pathTemplate) == 69);
static_assert(offsetof(HostRouteDescription, method) == 73);
static_assert(offsetof(HostRouteDescription, flag) == 77);
static_assert(offsetof(HostRouteDescription, texts) == 78);
static_assert(offsetof(HostRouteDescription, textCount) == 82);
static_assert(offsetof(HostRouteDescription, customMethodName) == 86);
#else
static_assert(sizeof(HostArgumentLocationNode) == 12);
static_assert(sizeof(HostRouteTextsNode) == 20);
static_assert(sizeof(HostRouteDescription) == 150);
static_assert(offsetof(HostRouteDescription, requestOperation) == 101);
static_assert(offsetof(HostRouteDescription, argumentLocations) == 109);
static_assert(offsetof(HostRouteDescription, pathTemplate) == 117);
static_assert(offsetof(HostRouteDescription, method) == 125);
static_assert(offsetof(HostRouteDescription, flag) == 129);
static_assert(offsetof(HostRouteDescription, texts) == 130);
static_assert(offsetof(HostRouteDescription, textCount) == 138);
static_assert(offsetof(HostRouteDescription, customMethodName) == 142);
#endif

}  // namespace Zarn::Runtime
