#pragma once
// The handshake behind a plug-in's exported entry point:
//
//   extern "C" KEL_EXPORT  // runtime/platform/symbol_export.h
//   std::uint32_t load_my_plugin(HostInterface* record) {
//       return LoadPlugin<MyPlugin>(record, "my-plugin", BackendPluginKind());
//   }
//
// An incompatible host ends the process with the fatal report
// "ALE-EECF0606" and the record left as the host passed it. Anything thrown
// on the way (a constructor, RegisterApi, an allocation) answers 0 with the
// record as the host passed it and nothing of the object left allocated.
#include <cstdint>
#include <memory>
#include <string_view>

#include "runtime/abi/host_interface.h"
#include "runtime/host/plugin_base.h"
#include "runtime/host/plugin_names.h"
#include "runtime/support/host_call_guard.h"
#include "runtime/support/logger.h"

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
// and the record, which is written last. The caller still owns `plugin`
// when this throws.
std::uint32_t CompleteHandshake(HostInterface* record, PluginBase* plugin,
                                std::string_view shortName, const PluginKind& kind);

template <typename Plugin>
std::uint32_t LoadPlugin(HostInterface* record, std::string_view shortName,
                         const PluginKind& kind) noexcept {
    if (record == nullptr) {
        return 0;
    }
    const HostInterface passed = *record;
    // The object holds the Logger while it lives; holding it here too keeps
    // it for the failure's log line after a failed object is gone, and ends
    // it with that line, so that a failed load leaves nothing behind.
    // Without even the Logger there is nothing to tell the failure with; a
    // log line would only make a Logger that nobody holds and that outlives
    // the failed load.
    try {
        Logger::Acquire();
    } catch (...) {
        *record = passed;
        return 0;
    }
    const std::uint32_t answer = GuardHostCall(
        "Plug-in load",
        [&]() -> std::uint32_t {
            auto plugin = std::make_unique<Plugin>();
            const std::uint32_t code = CompleteHandshake(record, plugin.get(), shortName, kind);
            static_cast<void>(plugin.release());  // the host's now, until its Stop
            return code;
        },
        [&](const char*) -> std::uint32_t {
            *record = passed;
            return 0;
        });
    Logger::Release();
    return answer;
}

}  // namespace Zarn::Runtime
