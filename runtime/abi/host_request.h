#pragma once
// A request, from the host to one of the plug-in's functions or from the
// plug-in to another plug-in through the host's SendRequest.
//
// Ownership: the side that sends a HostRequest owns it and everything it
// points to; the receiver reads it during the call only and never frees it.
#include <cstddef>
#include <cstdint>

#include "runtime/abi/host_value.h"

namespace Zarn::Runtime {

struct HostResponse;
struct HostRequest;

using HandleRequestFn = void (*)(HostResponse* response, const HostRequest* request);

#pragma pack(push, 1)

struct HostNamedArgument {
    const char* name;  // null for a positional entry
    HostValue value;
};

struct HostHeader {
    const char* name;
    const char* value;
};

struct HostRequest {
    std::uint32_t method;  // HttpMethod code; codes outside 1..8 count as 0
    const char* path;      // may carry "?" and a query string
    const HostNamedArgument* namedArguments;
    std::uint32_t namedArgumentCount;
    void* functionContext;  // what the plug-in put into the function's description
    const HostHeader* headers;
    std::uint32_t headerCount;
    const char* contentType;
    const std::uint8_t* body;  // null when there is no body
    std::uint32_t bodyLength;
    std::uint32_t handle;
    const char* customMethod;  // used when method is 8
};

#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostNamedArgument) == 16);
static_assert(offsetof(HostNamedArgument, name) == 0);
static_assert(offsetof(HostNamedArgument, value) == 4);
static_assert(sizeof(HostHeader) == 8);
static_assert(offsetof(HostHeader, name) == 0);
static_assert(offsetof(HostHeader, value) == 4);
static_assert(sizeof(HostRequest) == 48);
static_assert(offsetof(HostRequest, method) == 0);
static_assert(offsetof(HostRequest, path) == 4);
static_assert(offsetof(HostRequest, namedArguments) == 8);
static_assert(offsetof(HostRequest, namedArgumentCount) == 12);
static_assert(offsetof(HostRequest, functionContext) == 16);
static_assert(offsetof(HostRequest, headers) == 20);
static_assert(offsetof(HostRequest, headerCount) == 24);
static_assert(offsetof(HostRequest, contentType) == 28);
static_assert(offsetof(HostRequest, body) == 32);
static_assert(offsetof(HostRequest, bodyLength) == 36);
static_assert(offsetof(HostRequest, handle) == 40);
static_assert(offsetof(HostRequest, customMethod) == 44);
#else
static_assert(sizeof(HostNamedArgument) == 24);
static_assert(offsetof(HostNamedArgument, name) == 0);
static_assert(offsetof(HostNamedArgument, value) == 8);
static_assert(sizeof(HostHeader) == 16);
static_assert(offsetof(HostHeader, name) == 0);
static_assert(offsetof(HostHeader, value) == 8);
static_assert(sizeof(HostRequest) == 76);
static_assert(offsetof(HostRequest, method) == 0);
static_assert(offsetof(HostRequest, path) == 4);
static_assert(offsetof(HostRequest, namedArguments) == 12);
static_assert(offsetof(HostRequest, namedArgumentCount) == 20);
static_assert(offsetof(HostRequest, functionContext) == 24);
static_assert(offsetof(HostRequest, headers) == 32);
static_assert(offsetof(HostRequest, headerCount) == 40);
static_assert(offsetof(HostRequest, contentType) == 44);
static_assert(offsetof(HostRequest, body) == 52);
static_assert(offsetof(HostRequest, bodyLength) == 60);
static_assert(offsetof(HostRequest, handle) == 64);
static_assert(offsetof(HostRequest, customMethod) == 68);
#endif

}  // namespace Zarn::Runtime
