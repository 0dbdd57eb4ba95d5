#pragma once
// Loads the built plug-in library the way a host does: open it with the
// system's loader (dlopen, LoadLibraryA), look up the entry point, call it
// with a HostInterface, then drive the callbacks.
//
//   LoadedPlugin plugin;                      // opens KEL_PLUGIN_PATH
//   ASSERT_TRUE(plugin.Load({18, 0, 0})) << plugin.Error();
//   TestHost host;
//   EXPECT_EQ(plugin.Start(host), 1);
//   plugin.Stop();                            // also done by the destructor
#include <cstdint>
#include <string>

#include "runtime/abi/host_interface.h"
#include "test_host.h"

namespace Zarn::TestSupport {

using Runtime::HostInterface;
using Runtime::PluginApiVersion;
using Runtime::PluginMemoryStats;

#ifdef KEL_PLUGIN_PATH
inline constexpr const char* kPluginPath = KEL_PLUGIN_PATH;
#endif

class LoadedPlugin {
public:
#ifdef KEL_PLUGIN_PATH
    LoadedPlugin() : LoadedPlugin(kPluginPath) {}
#endif
    // The entry point is `entry`, or the one the file name gives
    // (hsp-be-NAME exports load_NAME, each '-' as '_').
    explicit LoadedPlugin(const std::string& path, const std::string& entry = "");
    ~LoadedPlugin();  // Stop when loaded and not stopped, then close
    LoadedPlugin(const LoadedPlugin&) = delete;
    LoadedPlugin& operator=(const LoadedPlugin&) = delete;

    bool IsOpen() const {
        return library_ != nullptr && entry_ != nullptr;
    }
    const std::string& Error() const {
        return error_;
    }
    void* Symbol(const char* name) const;

    // Calls the entry point with words 0..2 set to the version and words 3..6
    // holding `filler` (so a test can see what the entry point wrote). True
    // when the record came back with a plug-in object.
    bool Load(PluginApiVersion version = {18, 0, 0}, std::uintptr_t filler = 0);
    const HostInterface& Interface() const {
        return interface_;
    }

    std::uint8_t Start(TestHost& host);
    std::uint8_t Start(const Runtime::HostConnection* connection);
    void Stop();
    PluginMemoryStats MemoryStats() const;

private:
    using EntryFn = std::uint32_t (*)(HostInterface*);

    void* library_ = nullptr;
    EntryFn entry_ = nullptr;
    std::string error_;
    HostInterface interface_{};
    bool loaded_ = false;
};

}  // namespace Zarn::TestSupport
