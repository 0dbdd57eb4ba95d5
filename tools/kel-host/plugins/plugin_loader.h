#pragma once
// Loading a plug-in library and driving it through its boundary records:
// dlopen, the handshake through the entry point, Start, Stop and unloading.
#include <string>

#include "runtime/abi/host_interface.h"
#include "runtime/abi/memory_stats.h"
#include "tools/kel-host/plugins/api_model.h"

namespace Zarn::KelHost {

inline constexpr Runtime::PluginApiVersion kHostApiVersion{18, 0, 0};

class LoadedPlugin {
public:
    LoadedPlugin() = default;
    ~LoadedPlugin();
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    // Opens the library and performs the handshake through `entry`, or through
    // the entry point its file name gives when `entry` is empty. On failure the
    // message says what was missing or refused and nothing stays loaded.
    [[nodiscard]] bool Load(const std::string& path, const std::string& entry,
                            Runtime::PluginApiVersion hostVersion, std::string& error);
    [[nodiscard]] bool Start(const Runtime::HostConnection* connection, std::string& error);
    // Stop (the plug-in object is gone afterwards) and unload; safe to call twice.
    void StopAndUnload();

    bool Loaded() const { return handle_ != nullptr; }
    bool Started() const { return started_; }
    const ApiModel& Api() const { return api_; }
    const std::string& ShortName() const { return shortName_; }
    const std::string& Path() const { return path_; }
    Runtime::PluginApiVersion Version() const { return version_; }
    bool MemoryStats(Runtime::PluginMemoryStats& stats) const;

private:
    void* handle_ = nullptr;
    Runtime::PluginCallbacks* callbacks_ = nullptr;
    void* plugin_ = nullptr;
    bool started_ = false;
    Runtime::PluginApiVersion version_{};
    std::string shortName_;
    std::string path_;
    ApiModel api_;
};

std::string VersionText(Runtime::PluginApiVersion version);

}  // namespace Zarn::KelHost
