#pragma once
// A plug-in object of the runtime's own, taken through the handshake and
// started against a test host, in this process: tests reach every operation
// of the object directly and see every host call in the host's records.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "runtime/abi/host_interface.h"
#include "runtime/host/plugin_base.h"
#include "runtime/host/plugin_entry.h"
#include "runtime/host/plugin_names.h"
#include "support/test_host.h"

namespace Zarn::Runtime {

class TestPlugin : public PluginBase {
public:
    void RegisterApi() override {
        ++registerApiCalls;
        if (onRegisterApi) {
            onRegisterApi(*this);
        }
    }
    bool OnStart() override {
        ++onStartCalls;
        return onStartResult;
    }

    int registerApiCalls = 0;
    int onStartCalls = 0;
    bool onStartResult = true;
    std::function<void(TestPlugin&)> onRegisterApi;
};

// Owns the object until Stop (the host's Stop deletes it).
class PluginHandle {
public:
    explicit PluginHandle(std::function<void(TestPlugin&)> onRegisterApi = {}) {
        auto* plugin = new TestPlugin();
        plugin->onRegisterApi = std::move(onRegisterApi);
        record_.version = {18, 0, 0};
        CompleteHandshake(&record_, plugin, "kel-license-agreement", BackendPluginKind());
        plugin_ = plugin;
    }
    ~PluginHandle() { Stop(); }
    PluginHandle(const PluginHandle&) = delete;
    PluginHandle& operator=(const PluginHandle&) = delete;

    TestPlugin& operator*() const { return *plugin_; }
    TestPlugin* operator->() const { return plugin_; }
    const HostInterface& Record() const { return record_; }

    std::uint8_t Start(TestSupport::TestHost& host) {
        return record_.callbacks->Start(record_.plugin, host.Connection());
    }
    void Stop() {
        if (plugin_ != nullptr) {
            record_.callbacks->Stop(record_.plugin);
            plugin_ = nullptr;
        }
    }

private:
    HostInterface record_{};
    TestPlugin* plugin_ = nullptr;
};

}  // namespace Zarn::Runtime
