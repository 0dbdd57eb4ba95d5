#pragma once
// The plug-in object the host talks to after the handshake. It owns the
// plug-in's registry, names, API tags and prefix, its log target, the
// callback table handed to the host and the copy of the API description;
// it forwards the runtime core's host operations to the host's table.
//
// Lifecycle: constructed by the entry point (plugin_entry.h), started once
// by the host's Start, ended by the host's Stop (Shutdown, then delete).
// Destruction order after the derived part: routes and registry, API tags, API prefix,
// names, log target, the reference on the Logger, then the core's tables.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_interface.h"
#include "runtime/binding/host_description.h"
#include "runtime/binding/registry.h"
#include "runtime/host/plugin_log_target.h"
#include "runtime/host/plugin_names.h"
#include "runtime/host/runtime_core.h"
#include "runtime/rest/route_description.h"
#include "runtime/rest/route_table.h"

namespace Zarn::Runtime {

class PluginBase : public RuntimeCore {
public:
    PluginBase();
    ~PluginBase() override;

    // Host operations 0..8. Calling them before Start has given the
    // connection is a programming error: debug builds stop on an assertion,
    // other builds call nothing and answer 0.
    std::int32_t SendRequest(HostResponse* response, const HostRequest* request) override;
    std::int32_t HostOperation1(std::uint32_t first, std::uint32_t second) override;
    std::int32_t SendEvent(const HostEvent* event) override;
    std::int32_t SubscribeEvent(const char* name, std::uint32_t handle, DeliverEventFn callback,
                                void* context, std::uint32_t flags) override;
    std::int32_t UnsubscribeEvent(const char* name, std::uint32_t handle) override;
    std::int32_t HostOperation5(std::uint32_t first, std::uint32_t second, std::uint32_t third,
                                std::uint64_t wide, std::uint32_t last) override;
    std::int32_t Yield() override;
    std::int32_t BeginWait(const std::string& label, std::uint32_t word) override;
    std::int32_t EndWait() override;

    // Registers the plug-in's own types, events and routes; default nothing.
    virtual void RegisterApi();
    // The plug-in's part of Start; default true.
    virtual bool OnStart();

    // Start: keep the connection, attach the host's log, bind the core,
    // subscribe the service-proxy events, then OnStart. 1 when started.
    std::uint8_t Start(const HostConnection* connection);
    bool IsConnected() const noexcept { return connection_ != nullptr; }
    const HostConnection* Connection() const noexcept { return connection_; }

    PluginCallbacks* Callbacks() noexcept { return &callbacks_; }
    BindingRegistry& OwnRegistry() noexcept { return *registry_; }
    RouteTable& Routes() noexcept { return *routes_; }

    const PluginNames& Names() const noexcept { return names_; }
    void SetNames(PluginNames names) { names_ = std::move(names); }
    const std::vector<std::string>& ApiTags() const noexcept { return apiTags_; }
    void SetApiTags(std::vector<std::string> tags) { apiTags_ = std::move(tags); }
    const std::string& ApiPrefix() const noexcept { return apiPrefix_; }
    void SetApiPrefix(std::string prefix) { apiPrefix_ = std::move(prefix); }

    // The registry in use from here on (the runtime's types are in it).
    void UseOwnRegistry() noexcept { UseRegistry(registry_.get()); }
    // Describes the registry's API with its routes (each carrying
    // `requestOperation`) and keeps the result for the host.
    void DescribeApi(HandleRequestFn requestOperation);
    HostApiDescription* Description() noexcept { return &description_; }

    // Attaches the host's log unless a "PluginLogTarget" is registered:
    // detaches the built-in targets, lets every level through except the
    // group XTR, and makes a PluginLogTarget the only target.
    void AttachHostLog(HostFunctions* functions);

private:
    HostFunctions* Functions() const noexcept;

    // What the host calls through the callback table: nothing thrown
    // leaves them (a failed Start answers 0; Stop frees the object anyway).
    static std::uint8_t StartCallback(void* plugin, const HostConnection* connection) noexcept;
    static void StopCallback(void* plugin) noexcept;
    static void MemoryStatsCallback(void* plugin, PluginMemoryStats* stats) noexcept;

    PluginNames names_;
    std::vector<std::string> apiTags_;
    std::string apiPrefix_;
    std::unique_ptr<BindingRegistry> registry_;
    std::unique_ptr<RouteTable> routes_;  // refers to registry_'s functions
    std::unique_ptr<RouteDescriptionStorage> routeDescription_;
    std::unique_ptr<PluginLogTarget> logTarget_;
    const HostConnection* connection_ = nullptr;
    PluginCallbacks callbacks_{};
    HostApiDescription description_{};
};

}  // namespace Zarn::Runtime
