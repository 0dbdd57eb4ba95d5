/*
 * Describes the runtime's own enums, structs and events to the binding registry.
 * RegisterRuntimeTypes has to run before RegisterRuntimeEvents, because each event looks up its
 * payload type in the same registry. Sending and delivering events convert their payloads through
 * these descriptions.
 */
#include "runtime/host/runtime_types.h"

#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {

void RegisterRuntimeTypes(BindingRegistry& registry) {
    // The names are written out by hand, so a new enumerator needs a line of its own here.
    RegisterEnum<PluginManagerState>(registry, "PluginManagerState")
        .Enumerator("NotReady", PluginManagerState::NotReady)
        .Enumerator("PluginsInitialized", PluginManagerState::PluginsInitialized);
    // The quoted name is separate from the C++ member: renaming the member alone leaves the
    // registered name as it was.
    RegisterStruct<PluginManagerResource>(registry, "PluginManagerResource")
        .Member("state", &PluginManagerResource::state);
    RegisterEnum<PluginResourceEventType>(registry, "PluginResourceEventType")
        .Enumerator("Create", PluginResourceEventType::Create)
        .Enumerator("Update", PluginResourceEventType::Update)
        .Enumerator("Delete", PluginResourceEventType::Delete);
    // SendResourceEvent converts this struct through the registry and Deliver converts it back, so
    // both depend on this entry.
    RegisterStruct<PluginResourceEvent>(registry, "PluginResourceEvent")
        .Member("uri", &PluginResourceEvent::uri)
        .Member("eventType", &PluginResourceEvent::eventType)
        .Member("data", &PluginResourceEvent::data);
    RegisterStruct<PluginLcdsEvent>(registry, "PluginLcdsEvent")
        .Member("clientId", &PluginLcdsEvent::clientId)
        .Member("subtopic", &PluginLcdsEvent::subtopic)
        .Member("typeName", &PluginLcdsEvent::typeName)
        .Member("body", &PluginLcdsEvent::body);
    RegisterStruct<PluginLcdsResponse>(registry, "PluginLcdsResponse")
        .Member("typeName", &PluginLcdsResponse::typeName)
        .Member("body", &PluginLcdsResponse::body);
    // One struct serves all three service-proxy events. The uuid event is matched by `uuid`, the
    // method and async events by `serviceName` and `methodName` together.
    RegisterStruct<PluginServiceProxyResponse>(registry, "PluginServiceProxyResponse")
        .Member("uuid", &PluginServiceProxyResponse::uuid)
        .Member("serviceName", &PluginServiceProxyResponse::serviceName)
        .Member("methodName", &PluginServiceProxyResponse::methodName)
        .Member("payload", &PluginServiceProxyResponse::payload)
        .Member("status", &PluginServiceProxyResponse::status)
        .Member("error", &PluginServiceProxyResponse::error);
}

namespace {

void AddRuntimeEvent(BindingRegistry& registry, const char* name, const TypeId& payload,
                     const char* description) {
    // The payload arrives as a C++ type id and is resolved to its registered type here, which is
    // why the types come first. The shared tag marks the events added this way as one group.
    registry.AddEvent(name, registry.FindType(payload))
        .SetDescription(description)
        .AddTag(kRuntimeEventTag);
}

}  // namespace

void RegisterRuntimeEvents(BindingRegistry& registry) {
    AddRuntimeEvent(registry, kJsonApiEventName, TypeIdOf<PluginResourceEvent>(),
                    "Fired when a resource is changed.");
    AddRuntimeEvent(registry, kLcdsEventName, TypeIdOf<PluginLcdsEvent>(),
                    "Fired when a message is received over the LCDS connection.");
    // This event and the next two carry the same payload type, so only the name tells a subscriber
    // how the response is to be matched.
    AddRuntimeEvent(registry, kServiceProxyUuidEventName, TypeIdOf<PluginServiceProxyResponse>(),
                    "Fired when a uuid-based service proxy message is received.");
    AddRuntimeEvent(registry, kServiceProxyMethodEventName, TypeIdOf<PluginServiceProxyResponse>(),
                    "Fired when a method-based service proxy message is received.");
    AddRuntimeEvent(registry, kServiceProxyAsyncEventName, TypeIdOf<PluginServiceProxyResponse>(),
                    "Fired when an async service proxy message is received.");
}

}  // namespace Zarn::Runtime
