#include "runtime/host/plugin_base.h"

#include <cassert>

#include "runtime/memory/allocator.h"
#include "runtime/support/host_call_guard.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {

PluginBase::PluginBase()
    : registry_(std::make_unique<BindingRegistry>()),
      routes_(std::make_unique<RouteTable>(*registry_)),
      routeDescription_(std::make_unique<RouteDescriptionStorage>()) {
    registry_->Initialize();
    callbacks_.Start = &PluginBase::StartCallback;
    callbacks_.Stop = &PluginBase::StopCallback;
    callbacks_.GetMemoryStats = &PluginBase::MemoryStatsCallback;
    Logger::Acquire();
}

// The order follows who depends on whom: the description is cleared before the storage it was
// built with, and the route table goes before the registry it was constructed on.
PluginBase::~PluginBase() {
    UseRegistry(nullptr);
    description_ = HostApiDescription{};
    routeDescription_.reset();
    routes_.reset();
    registry_.reset();
    apiTags_.clear();
    apiPrefix_.clear();
    names_ = PluginNames{};
    logTarget_.reset();
    Logger::Release();
}

// With asserts on, a call before Start stops here; with them off the result is null and the
// forwarding operations return 0 without reaching the host.
HostFunctions* PluginBase::Functions() const noexcept {
    assert(connection_ != nullptr && "host operation called before Start");
    return connection_ == nullptr ? nullptr : connection_->functions;
}

std::int32_t PluginBase::SendRequest(HostResponse* response, const HostRequest* request) {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->SendRequest(functions, response, request);
}

std::int32_t PluginBase::HostOperation1(std::uint32_t first, std::uint32_t second) {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->Unused1(functions, first, second);
}

std::int32_t PluginBase::SendEvent(const HostEvent* event) {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->SendEvent(functions, event);
}

std::int32_t PluginBase::SubscribeEvent(const char* name, std::uint32_t handle,
                                        DeliverEventFn callback, void* context,
                                        std::uint32_t flags) {
    HostFunctions* functions = Functions();
    return functions == nullptr
               ? 0
               : functions->SubscribeEvent(functions, name, handle, callback, context, flags);
}

std::int32_t PluginBase::UnsubscribeEvent(const char* name, std::uint32_t handle) {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->UnsubscribeEvent(functions, name, handle);
}

std::int32_t PluginBase::HostOperation5(std::uint32_t first, std::uint32_t second,
                                        std::uint32_t third, std::uint64_t wide,
                                        std::uint32_t last) {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0
                                : functions->Unused5(functions, first, second, third, wide, last);
}

std::int32_t PluginBase::Yield() {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->Yield(functions);
}

// The host gets a pointer into `label`, valid only while the caller's string lives.
std::int32_t PluginBase::BeginWait(const std::string& label, std::uint32_t word) {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->BeginWait(functions, label.c_str(), word);
}

std::int32_t PluginBase::EndWait() {
    HostFunctions* functions = Functions();
    return functions == nullptr ? 0 : functions->EndWait(functions);
}

void PluginBase::DescribeApi(HandleRequestFn requestOperation) {
    description_ = DescribeRoutes(*registry_, *routes_, *routeDescription_, requestOperation);
}

void PluginBase::RegisterApi() {}

bool PluginBase::OnStart() {
    return true;
}

void PluginBase::AttachHostLog(HostFunctions* functions) {
    Logger& logger = Logger::Instance();
    // The logger is shared, so the first to attach wins: when a target of this name exists, its
    // settings and logTarget_ are left as they are.
    if (logger.FindTarget(kPluginLogTargetName) != nullptr) {
        return;
    }
    logger.DetachBuiltInTargets();
    logger.SetMinimumLevel(0);
    logger.SetSuppressedGroups(LogGroups::XTR);
    logTarget_ = std::make_unique<PluginLogTarget>(functions);
    LogTargetSettings settings;
    settings.level = logger.MinimumLevel();
    settings.included = 0;
    settings.excluded = 0;
    settings.lineTemplate = kDefaultLineTemplate;
    logger.ApplyTargetSettings(*logTarget_, settings);
}

std::uint8_t PluginBase::Start(const HostConnection* connection) {
    if (connection == nullptr || connection->functions == nullptr) {
        return 0;  // nothing to start against
    }
    // Stored first because the host operations reach the host through it. Only the pointer is
    // kept, so the host's record must stay valid for as long as they are used.
    connection_ = connection;
    AttachHostLog(connection->functions);
    BindToHost(connection->handle, names_.shortName, registry_.get());
    SubscribeServiceProxyEvents();
    // Runs last, when log, handle and subscriptions have been set up; a false here becomes the 0
    // that the host receives.
    return OnStart() ? 1 : 0;
}

std::uint8_t PluginBase::StartCallback(void* plugin, const HostConnection* connection) noexcept {
    return GuardHostCall(
        "Start",
        [&]() -> std::uint8_t {
            // The host must hand back a pointer that was made from a PluginBase*, since a cast
            // from void* cannot adjust the address for another type.
            return plugin == nullptr ? 0 : static_cast<PluginBase*>(plugin)->Start(connection);
        },
        [](const char*) -> std::uint8_t { return 0; });
}

void PluginBase::StopCallback(void* plugin) noexcept {
    auto* self = static_cast<PluginBase*>(plugin);
    if (self == nullptr) {
        return;
    }
    // The object goes whatever Shutdown met: the host forgets it after Stop,
    // so keeping it would only leak it.
    GuardHostCall(
        "Stop", [&] { self->Shutdown(); }, [](const char*) {});
    GuardHostCall(
        "Stop", [&] { delete self; }, [](const char*) {});
}

// The plug-in pointer is not used, so the figures are not tied to one object.
void PluginBase::MemoryStatsCallback(void*, PluginMemoryStats* stats) noexcept {
    if (stats != nullptr) {
        ReadMemoryStats(stats);
    }
}

}  // namespace Zarn::Runtime
