#include "loaded_plugin.h"

#include <cstring>

#include "runtime/abi/entry_point_name.h"
#include "runtime/platform/dynamic_library.h"

namespace Zarn::TestSupport {

LoadedPlugin::LoadedPlugin(const std::string& path, const std::string& entry) {
    const std::string entryPoint = entry.empty() ? Runtime::EntryPointName(path) : entry;
    // The library stays mapped after it is closed: the C library keeps the
    // thread-local blocks of unloaded modules and the statically linked C++
    // library its exception pool, which a leak checker would otherwise blame
    // on the plug-in. Each load still runs the entry point afresh.
    library_ = Platform::OpenLibraryKeptLoaded(path.c_str());
    if (library_ == nullptr) {
        error_ = path + ": " + Platform::LibraryError();
        return;
    }
    entry_ = reinterpret_cast<EntryFn>(Platform::FindLibrarySymbol(library_, entryPoint.c_str()));
    if (entry_ == nullptr) {
        error_ = "no symbol " + entryPoint;
    }
}

LoadedPlugin::~LoadedPlugin() {
    if (loaded_) {
        Stop();
    }
    if (library_ != nullptr) {
        Platform::CloseLibrary(library_);
    }
}

void* LoadedPlugin::Symbol(const char* name) const {
    return Platform::FindLibrarySymbol(library_, name);
}

bool LoadedPlugin::Load(PluginApiVersion version, std::uintptr_t filler) {
    if (!IsOpen() || loaded_) {
        return false;
    }
    std::memset(&interface_, 0, sizeof interface_);
    interface_.version = version;
    interface_.callbacks = reinterpret_cast<Runtime::PluginCallbacks*>(filler);
    interface_.plugin = reinterpret_cast<void*>(filler);
    interface_.shortName = reinterpret_cast<const char*>(filler);
    interface_.description = reinterpret_cast<Runtime::HostApiDescription*>(filler);
    entry_(&interface_);
    loaded_ = interface_.plugin != nullptr &&
              interface_.plugin != reinterpret_cast<void*>(filler) &&
              interface_.callbacks != nullptr;
    return loaded_;
}

std::uint8_t LoadedPlugin::Start(TestHost& host) {
    return Start(host.Connection());
}

std::uint8_t LoadedPlugin::Start(const Runtime::HostConnection* connection) {
    if (!loaded_) {
        return 0;
    }
    return interface_.callbacks->Start(interface_.plugin, connection);
}

void LoadedPlugin::Stop() {
    if (!loaded_) {
        return;
    }
    loaded_ = false;
    interface_.callbacks->Stop(interface_.plugin);
}

PluginMemoryStats LoadedPlugin::MemoryStats() const {
    PluginMemoryStats stats{};
    if (loaded_) {
        interface_.callbacks->GetMemoryStats(interface_.plugin, &stats);
    }
    return stats;
}

}  // namespace Zarn::TestSupport
