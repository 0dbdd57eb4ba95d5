#pragma once
// The runtime's own binding types, present in every registry after its
// initialisation and in every host description with the tag "$builtin": the
// help records that describe an API in structured form with their format
// enumeration, the state enumeration of asynchronous operations, and the
// payloads of generic, callback and asynchronous events (with the event
// "OnCallback").
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime {

class BindingRegistry;

enum class BindingHelpFormat : std::int32_t {
    Full = 1,
    Epytext = 2,
};

enum class BindingAsyncState : std::int32_t {
    None = 0,
    Running = 1,
    Cancelling = 2,
    Cancelled = 3,
    Succeeded = 4,
    Failed = 5,
};

struct BindingFullTypeIdentifier {
    std::string type;
    std::string elementType;
};

struct BindingFullArgumentHelp {
    std::string name;
    std::string description;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullFunctionHelp {
    std::string name;
    std::string nameSpace;
    std::vector<BindingFullArgumentHelp> arguments;
    BindingFullTypeIdentifier returns;
    std::string description;
    std::string help;
    bool threadSafe = false;
    std::string async;
    std::vector<std::string> tags;
};

struct BindingFullEnumValueHelp {
    std::string name;
    std::string description;
    std::int32_t value = 0;
};

struct BindingFullFieldHelp {
    std::string name;
    std::string description;
    std::uint32_t offset = 0;
    BindingFullTypeIdentifier type;
    bool optional = false;
};

struct BindingFullTypeHelp {
    std::string name;
    std::string nameSpace;
    std::uint32_t size = 0;
    std::string description;
    std::vector<std::string> tags;
    std::vector<BindingFullFieldHelp> fields;
    std::vector<BindingFullEnumValueHelp> values;
};

struct BindingFullEventHelp {
    std::string name;
    std::string nameSpace;
    BindingFullTypeIdentifier type;
    std::string description;
    std::vector<std::string> tags;
};

struct BindingFullApiHelp {
    std::vector<BindingFullFunctionHelp> functions;
    std::vector<BindingFullTypeHelp> types;
    std::vector<BindingFullEventHelp> events;
};

struct BindingGenericEvent {
    Value data;
};

struct BindingCallbackEvent {
    std::uint32_t id = 0;
    std::vector<Value> parameters;
};

struct BindingGenericAsyncEvent {
    std::uint32_t asyncToken = 0;
    Value data;
};

struct BindingAsyncFailureEvent {
    std::uint32_t asyncToken = 0;
    std::string error;
};

struct BindingAsyncCancelEvent {
    std::uint32_t asyncToken = 0;
};

template <>
struct TypeIdValue<BindingHelpFormat> : TypeIdConstant<0x2698AA94> {};
template <>
struct TypeIdValue<BindingAsyncState> : TypeIdConstant<0x4B896D21> {};
template <>
struct TypeIdValue<BindingFullTypeIdentifier> : TypeIdConstant<0x88B6D4CA> {};
template <>
struct TypeIdValue<BindingFullArgumentHelp> : TypeIdConstant<0x65FF9F6F> {};
template <>
struct TypeIdValue<BindingFullFunctionHelp> : TypeIdConstant<0x835D167A> {};
template <>
struct TypeIdValue<BindingFullEnumValueHelp> : TypeIdConstant<0xD0706E0C> {};
template <>
struct TypeIdValue<BindingFullFieldHelp> : TypeIdConstant<0x5E9DFDF6> {};
template <>
struct TypeIdValue<BindingFullTypeHelp> : TypeIdConstant<0x7534AFEA> {};
template <>
struct TypeIdValue<BindingFullEventHelp> : TypeIdConstant<0x6178093A> {};
template <>
struct TypeIdValue<BindingFullApiHelp> : TypeIdConstant<0x7DFB1102> {};
template <>
struct TypeIdValue<BindingGenericEvent> : TypeIdConstant<0x2A500213> {};
template <>
struct TypeIdValue<BindingCallbackEvent> : TypeIdConstant<0x4B3E42BB> {};
template <>
struct TypeIdValue<BindingGenericAsyncEvent> : TypeIdConstant<0x78B7AC8F> {};
template <>
struct TypeIdValue<BindingAsyncFailureEvent> : TypeIdConstant<0x2DB89656> {};
template <>
struct TypeIdValue<BindingAsyncCancelEvent> : TypeIdConstant<0x96EAAF44> {};

inline constexpr const char kBuiltinTag[] = "$builtin";
inline constexpr const char kOnCallbackEventName[] = "OnCallback";

// Registers the fifteen types and the event "OnCallback" through the
// ordinary registration interface, so a type or event that already exists
// under one of these names is kept as it is. Part of the registry's
// initialisation.
void RegisterBuiltinTypes(BindingRegistry& registry);

}  // namespace Zarn::Runtime
