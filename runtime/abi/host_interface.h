#pragma once
// The handshake record of the entry point and the plug-in's callback table.
//
// Ownership: the host owns the HostInterface record and fills its first three
// words; the entry point overwrites all seven. Everything the record points
// to afterwards (callbacks, plug-in object, short name, API description)
// belongs to the plug-in and stays valid until Stop returns.
#include <cstddef>
#include <cstdint>

#include "runtime/abi/host_functions.h"
#include "runtime/abi/memory_stats.h"

namespace Zarn::Runtime {

struct HostApiDescription;

#pragma pack(push, 1)

struct PluginApiVersion {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t patch;
};

// Stored inside the plug-in object; each operation gets that object first.
struct PluginCallbacks {
    std::uint8_t (*Start)(void* plugin, const HostConnection* connection);
    void (*Stop)(void* plugin);
    void (*GetMemoryStats)(void* plugin, PluginMemoryStats* stats);
};

struct HostInterface {
    PluginApiVersion version;  // host's version in, the plug-in's out
    PluginCallbacks* callbacks;
    void* plugin;
    const char* shortName;  // NUL-terminated
    HostApiDescription* description;
};

#pragma pack(pop)

static_assert(sizeof(PluginApiVersion) == 12);
static_assert(offsetof(PluginApiVersion, major) == 0);
static_assert(offsetof(PluginApiVersion, minor) == 4);
static_assert(offsetof(PluginApiVersion, patch) == 8);

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(PluginCallbacks) == 12);
static_assert(offsetof(PluginCallbacks, Start) == 0);
static_assert(offsetof(PluginCallbacks, Stop) == 4);
static_assert(offsetof(PluginCallbacks, GetMemoryStats) == 8);
static_assert(sizeof(HostInterface) == 28);
static_assert(offsetof(HostInterface, version) == 0);
static_assert(offsetof(HostInterface, callbacks) == 12);
static_assert(offsetof(HostInterface, plugin) == 16);
static_assert(offsetof(HostInterface, shortName) == 20);
static_assert(offsetof(HostInterface, description) == 24);
#else
static_assert(sizeof(PluginCallbacks) == 24);
static_assert(offsetof(PluginCallbacks, Start) == 0);
static_assert(offsetof(PluginCallbacks, Stop) == 8);
static_assert(offsetof(PluginCallbacks, GetMemoryStats) == 16);
static_assert(sizeof(HostInterface) == 44);
static_assert(offsetof(HostInterface, version) == 0);
static_assert(offsetof(HostInterface, callbacks) == 12);
static_assert(offsetof(HostInterface, plugin) == 20);
static_assert(offsetof(HostInterface, shortName) == 28);
static_assert(offsetof(HostInterface, description) == 36);
#endif

}  // namespace Zarn::Runtime
