/*
 * Checks the host's version, fills the plug-in object with its names, types and API description,
 * then links that object into the host's record. The steps run in a fixed order because later ones
 * use what earlier ones left in the object. Apart from the version, the record receives addresses
 * within the plug-in rather than copies, so they hold only while that object lives.
 */
#include "runtime/host/plugin_entry.h"

#include <string>
#include <vector>

#include "runtime/host/runtime_types.h"
#include "runtime/rest/function_name.h"
#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/route_description.h"
#include "runtime/support/fatal_error.h"

namespace Zarn::Runtime {

namespace {

// The operation the host calls for every request of a described route.
constexpr HandleRequestFn kRequestOperation = &HandleRequest;

}  // namespace

bool IsCompatibleHost(const PluginApiVersion& host, const PluginApiVersion& plugin) noexcept {
    if (host.major != plugin.major) {
        return false;
    }
    // For a plug-in at 18.0.0, a host at 18.2.0 passes on its minor, while 17.9.9 already fails on
    // its major.
    return host.minor > plugin.minor || (host.minor == plugin.minor && host.patch >= plugin.patch);
}

std::uint32_t CompleteHandshake(HostInterface* record, PluginBase* plugin,
                                std::string_view shortName, const PluginKind& kind) {
    const PluginApiVersion hostVersion = record->version;
    if (!IsCompatibleHost(hostVersion)) {
        FatalError(kIncompatibleHostCode);
    }
    plugin->SetNames(PluginNames::Make(shortName, kind));
    plugin->SetApiTags({"Plugins", "Plugin " + std::string(shortName)});
    plugin->SetApiPrefix(MakeFunctionName("", shortName));
    BindingRegistry& registry = plugin->OwnRegistry();
    RegisterRuntimeTypes(registry);
    RegisterRuntimeEvents(registry);
    // Registry() returns null until this call, so it must come before RegisterApi, whose override
    // may use it.
    plugin->UseOwnRegistry();
    plugin->RegisterApi();
    plugin->DescribeApi(kRequestOperation);

    record->version = kPluginApiVersion;
    record->callbacks = plugin->Callbacks();
    record->plugin = plugin;
    record->shortName = plugin->Names().shortName.c_str();
    record->description = plugin->Description();
    return 0;
}

}  // namespace Zarn::Runtime
