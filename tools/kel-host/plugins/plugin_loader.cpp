#include "tools/kel-host/plugins/plugin_loader.h"

#include <cstring>

#include "runtime/abi/entry_point_name.h"
#include "runtime/platform/dynamic_library.h"

namespace Zarn::KelHost {
namespace {

void* OpenPluginLibrary(const std::string& path, std::string& error) {
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker runs at exit; a library already unmapped by then takes the
    // roots of its own globals with it, and everything they hold looks leaked.
    void* library = Platform::OpenLibraryKeptLoaded(path.c_str());
#else
    void* library = Platform::OpenLibrary(path.c_str());
#endif
    if (library == nullptr) {
        error = Platform::LibraryError();
    }
    return library;
}

}  // namespace

using EntryPointFn = std::uint32_t (*)(Runtime::HostInterface*);

std::string VersionText(Runtime::PluginApiVersion version) {
    return std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
           std::to_string(version.patch);
}

LoadedPlugin::~LoadedPlugin() {
    StopAndUnload();
}

bool LoadedPlugin::Load(const std::string& path, const std::string& entryName,
                        Runtime::PluginApiVersion hostVersion, std::string& error) {
    path_ = path;
    const std::string entryPoint = entryName.empty() ? Runtime::EntryPointName(path) : entryName;
    std::string why;
    handle_ = OpenPluginLibrary(path, why);
    if (handle_ == nullptr) {
        error = "cannot load the plug-in library " + path + ": " + why;
        return false;
    }
    void* symbol = Platform::FindLibrarySymbol(handle_, entryPoint.c_str());
    if (symbol == nullptr) {
        error = "the library " + path + " has no entry point " + entryPoint +
                "; it is not a plug-in for this host (name it hsp-be-NAME to export load_NAME, "
                "or give its entry point with --entry)";
        Platform::CloseLibrary(handle_);
        handle_ = nullptr;
        return false;
    }
    EntryPointFn entry = nullptr;
    static_assert(sizeof entry == sizeof symbol);
    std::memcpy(&entry, &symbol, sizeof entry);

    Runtime::HostInterface record;
    std::memset(&record, 0, sizeof record);
    record.version = hostVersion;
    // An incompatible plug-in may end the process inside this call with its own report.
    entry(&record);

    version_ = record.version;
    if (record.callbacks == nullptr || record.plugin == nullptr) {
        error = "the plug-in " + path + " refused the handshake with plug-in API " +
                VersionText(hostVersion);
        Platform::CloseLibrary(handle_);
        handle_ = nullptr;
        return false;
    }
    callbacks_ = record.callbacks;
    plugin_ = record.plugin;
    if (record.version.major != hostVersion.major) {
        error = "the plug-in " + path + " speaks plug-in API " + VersionText(record.version) +
                ", this host speaks " + VersionText(hostVersion);
        StopAndUnload();
        return false;
    }
    if (callbacks_->Start == nullptr || callbacks_->Stop == nullptr) {
        error = "the plug-in " + path + " gave no Start or Stop operation";
        callbacks_ = nullptr;  // cannot Stop it: leave the object, unload nothing it still uses
        plugin_ = nullptr;
        handle_ = nullptr;
        return false;
    }
    shortName_ = record.shortName == nullptr ? std::string() : std::string(record.shortName);
    api_ = ReadApiDescription(record.description);
    return true;
}

bool LoadedPlugin::Start(const Runtime::HostConnection* connection, std::string& error) {
    if (callbacks_ == nullptr) {
        error = "no plug-in is loaded";
        return false;
    }
    if (callbacks_->Start(plugin_, connection) != 1) {
        error = "the plug-in " + shortName_ + " did not start";
        return false;
    }
    started_ = true;
    return true;
}

void LoadedPlugin::StopAndUnload() {
    if (callbacks_ != nullptr && plugin_ != nullptr) {
        callbacks_->Stop(plugin_);
    }
    callbacks_ = nullptr;
    plugin_ = nullptr;
    started_ = false;
    api_ = ApiModel{};
    if (handle_ != nullptr) {
        Platform::CloseLibrary(handle_);
        handle_ = nullptr;
    }
}

bool LoadedPlugin::MemoryStats(Runtime::PluginMemoryStats& stats) const {
    if (callbacks_ == nullptr || callbacks_->GetMemoryStats == nullptr) {
        return false;
    }
    callbacks_->GetMemoryStats(plugin_, &stats);
    return true;
}

}  // namespace Zarn::KelHost
