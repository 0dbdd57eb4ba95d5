#pragma once
// The handshake behind a plug-in's exported entry point:
//
//   extern "C" __attribute__((visibility("default")))
//   std::uint32_t load_my_plugin(HostInterface* record) {
//       return LoadPlugin<MyPlugin>(record, "my-plugin", BackendPluginKind());
//   }
//
// An incompatible host ends the process with the fatal report
// "ALE-EECF0606" and the record left as the host passed it.
#include <cstdint>
#include <string_view>

#include "runtime/abi/host_interface.h"
#include "runtime/host/plugin_base.h"
#include "runtime/host/plugin_names.h"

namespace Zarn::Runtime {

// The plug-in API version of this build.
inline constexpr PluginApiVersion kPluginApiVersion{18, 0, 0};

inline constexpr const char* kIncompatibleHostCode = "ALE-EECF0606";

// Same major, and a greater minor or an equal minor with a patch at least
// ours; every comparison unsigned.
[[nodiscard]] bool IsCompatibleHost(const PluginApiVersion& host,
                                    const PluginApiVersion& plugin = kPluginApiVersion) noexcept;

// Everything after the object's construction: version check, names, tags,
// prefix, the runtime's types and events, RegisterApi, the description,
// and the record. Takes ownership of `plugin` (handed to the host).
std::uint32_t CompleteHandshake(HostInterface* record, PluginBase* plugin,
                                std::string_view shortName, const PluginKind& kind);

template <typename Plugin>
std::uint32_t LoadPlugin(HostInterface* record, std::string_view shortName,
                         const PluginKind& kind) {
    if (record == nullptr) {
        return 0;
    }
    return CompleteHandshake(record, new Plugin(), shortName, kind);
}

}  // namespace Zarn::Runtime
