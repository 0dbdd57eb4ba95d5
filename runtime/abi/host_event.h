#pragma once
// An event crossing the boundary in either direction.
//
// Ownership: the side that builds a HostEvent owns it and everything it
// points to, and keeps owning it after the call that passes it (SendEvent or
// a DeliverEvent callback); the receiver only reads it during that call.
#include <cstddef>
#include <cstdint>

#include "runtime/abi/host_value.h"

namespace Zarn::Runtime {

#pragma pack(push, 1)

struct HostEvent {
    const char* name;  // NUL-terminated event name
    HostValue payload;
    std::uint32_t word;  // 0 when the plug-in sends; the host's own meaning otherwise
    void* context;       // the subscription's context on delivery; null when the plug-in sends
};

#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostEvent) == 24);
static_assert(offsetof(HostEvent, name) == 0);
static_assert(offsetof(HostEvent, payload) == 4);
static_assert(offsetof(HostEvent, word) == 16);
static_assert(offsetof(HostEvent, context) == 20);
#else
static_assert(sizeof(HostEvent) == 36);
static_assert(offsetof(HostEvent, name) == 0);
static_assert(offsetof(HostEvent, payload) == 8);
static_assert(offsetof(HostEvent, word) == 24);
static_assert(offsetof(HostEvent, context) == 28);
#endif

}  // namespace Zarn::Runtime
