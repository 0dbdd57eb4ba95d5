/*
 * Defines the enums and plain structs that serve as payloads, gives each a constant id through a
 * TypeIdValue specialisation, and names the events that carry them. The structs own their strings,
 * and the event names and tag are shared constants used at registration.
 */
#pragma once
// The records the runtime itself registers in every plug-in's registry (with
// ids that other plug-ins and the host know), and the events that carry them.
#include <cstdint>
#include <string>

#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime {

// A forward declaration is enough, since the registry is only passed by reference here.
class BindingRegistry;

// The fixed 32-bit base and the written-out values keep the numbers stable when enumerators are
// reordered.
enum class PluginManagerState : std::int32_t {
    NotReady = 0,
    PluginsInitialized = 1,
};

struct PluginManagerResource {
    PluginManagerState state = PluginManagerState::NotReady;
};

enum class PluginResourceEventType : std::int32_t {
    Create = 0,
    Update = 1,
    Delete = 2,
};

struct PluginResourceEvent {
    std::string uri;
    // A default-constructed event already reads as Create, so code reporting an update or a
    // deletion has to set this.
    PluginResourceEventType eventType = PluginResourceEventType::Create;
    Value data;
};

struct PluginLcdsEvent {
    std::string clientId;
    std::string subtopic;
    std::string typeName;
    Value body;
};

struct PluginLcdsResponse {
    std::string typeName;
    Value body;
};

// Answers found by uuid use the uuid field as key; the others use serviceName and methodName
// together. The status is text too, not a number.
struct PluginServiceProxyResponse {
    std::string uuid;
    std::string serviceName;
    std::string methodName;
    std::string payload;
    std::string status;
    std::string error;
};

// Ids are tied to the type, not to its name or layout: a renamed struct keeps its id as long as
// its constant stays, and a new type needs a constant of its own.
template <>
struct TypeIdValue<PluginManagerState> : TypeIdConstant<0xF4E3B901u> {};
template <>
struct TypeIdValue<PluginManagerResource> : TypeIdConstant<0xFA58397Cu> {};
template <>
struct TypeIdValue<PluginResourceEventType> : TypeIdConstant<0xDC24D2ADu> {};
template <>
struct TypeIdValue<PluginResourceEvent> : TypeIdConstant<0xA54F35FDu> {};
template <>
struct TypeIdValue<PluginLcdsEvent> : TypeIdConstant<0x739F2EF4u> {};
template <>
struct TypeIdValue<PluginLcdsResponse> : TypeIdConstant<0xF4476A4Fu> {};
template <>
struct TypeIdValue<PluginServiceProxyResponse> : TypeIdConstant<0x2C5E7588u> {};

inline constexpr const char* kJsonApiEventName = "OnJsonApiEvent";
inline constexpr const char* kLcdsEventName = "OnLcdsEvent";
inline constexpr const char* kServiceProxyUuidEventName = "OnServiceProxyUuidEvent";
inline constexpr const char* kServiceProxyMethodEventName = "OnServiceProxyMethodEvent";
inline constexpr const char* kServiceProxyAsyncEventName = "OnServiceProxyAsyncEvent";
inline constexpr const char* kRuntimeEventTag = "zclient";

// The seven types, then the five events (each with its description and the
// one tag "zclient").
void RegisterRuntimeTypes(BindingRegistry& registry);
// Call after RegisterRuntimeTypes on the same registry, as the payloads are looked up there.
void RegisterRuntimeEvents(BindingRegistry& registry);

}  // namespace Zarn::Runtime
