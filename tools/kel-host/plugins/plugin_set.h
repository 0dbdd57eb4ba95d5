#pragma once
// The plug-ins one host serves. Each gets its own handshake, its own host
// table (handle, name in the log) and Start, in the order they were named;
// Stop goes in the reverse order. Their routes form one table: a request goes
// to the plug-in whose description has the function, whether it comes from
// outside or from another plug-in.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tools/kel-host/options.h"
#include "tools/kel-host/plugins/api_model.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/plugins/host_table.h"
#include "tools/kel-host/plugins/plugin_loader.h"
#include "tools/kel-host/services/host_log.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {

class PluginSet {
public:
    struct Hosted {
        std::uint32_t handle = 0;
        LoadedPlugin library;
        std::unique_ptr<HostTable> table;
    };

    PluginSet() = default;
    ~PluginSet();
    PluginSet(const PluginSet&) = delete;
    PluginSet& operator=(const PluginSet&) = delete;

    // Loads every library and performs its handshake. Two plug-ins with the same
    // short name, or with routes a request could match in both, are refused with
    // a message naming both. On failure nothing stays loaded.
    [[nodiscard]] bool Load(const std::vector<PluginChoice>& choices,
                            Runtime::PluginApiVersion hostVersion, std::string& error);
    // Starts them in order. When one does not start, those started are stopped
    // in reverse order and all are unloaded.
    [[nodiscard]] bool Start(HostServices& services, EventBus& bus, HostLog& log,
                             std::string& error);
    // Stop (reverse order of Start) and unload; safe to call twice.
    void StopAll();

    // Every plug-in's functions, each with the handle and name of its plug-in.
    const ApiModel& Api() const { return api_; }
    // The short names, ", " between them.
    const std::string& Names() const { return names_; }
    std::size_t Size() const { return plugins_.size(); }
    const Hosted& At(std::size_t index) const { return *plugins_[index]; }

private:
    std::vector<std::unique_ptr<Hosted>> plugins_;
    ApiModel api_;
    std::string names_;
    HostLog* log_ = nullptr;  // set by Start
};

// "peak 1234 bytes in use, 56 allocations, 50 frees" from the plug-in's counters.
std::string MemoryFigures(const Runtime::PluginMemoryStats& stats);

}  // namespace Zarn::KelHost
