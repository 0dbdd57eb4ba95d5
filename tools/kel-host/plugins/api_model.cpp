#include "tools/kel-host/plugins/api_model.h"

#include <cstring>

#include "runtime/abi/success_status.h"

namespace Zarn::KelHost {
namespace {

std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

std::vector<std::string> Tags(const char* const* tags, std::uint32_t count) {
    std::vector<std::string> out;
    if (tags == nullptr) {
        return out;
    }
    for (std::uint32_t i = 0; i < count; ++i) {
        out.push_back(Text(tags[i]));
    }
    return out;
}

TypeRef MakeTypeRef(std::int32_t code, std::int32_t element, const char* name) {
    TypeRef ref;
    ref.code = Runtime::NormalizeTypeCode(static_cast<BindingTypeCode>(code));
    ref.elementCode = Runtime::NormalizeTypeCode(static_cast<BindingTypeCode>(element));
    ref.name = Text(name);
    return ref;
}

// A location code as the plug-in sent it; codes the host has no use for
// (3, or anything past 5) read as Any.
ArgumentLocation LocationFromCode(std::uint32_t code) {
    switch (static_cast<ArgumentLocation>(code)) {
        case ArgumentLocation::Query:
        case ArgumentLocation::Path:
        case ArgumentLocation::Header:
        case ArgumentLocation::Body:
            return static_cast<ArgumentLocation>(code);
        case ArgumentLocation::Any:
            break;
    }
    return ArgumentLocation::Any;
}

// The route records are chained through their leading function record.
const Runtime::HostRouteDescription* NextRoute(const Runtime::HostRouteDescription* route) {
    return reinterpret_cast<const Runtime::HostRouteDescription*>(route->function.next);
}

}  // namespace

ApiModel ReadApiDescription(const Runtime::HostApiDescription* record) {
    ApiModel model;
    if (record == nullptr) {
        return model;
    }
    const auto* route = reinterpret_cast<const Runtime::HostRouteDescription*>(record->functions);
    for (std::uint32_t i = 0; route != nullptr && i < record->functionCount;
         ++i, route = NextRoute(route)) {
        const Runtime::HostFunctionDescription& described = route->function;
        FunctionModel function;
        function.name = Text(described.name);
        function.description = Text(described.description);
        function.help = Text(described.help);
        function.declaredStatus = Runtime::DeclaredSuccessStatus(function.help);
        function.tags = Tags(described.tags, described.tagCount);
        function.returns = MakeTypeRef(described.returnTypeCode, described.returnElementTypeCode,
                                       described.returnTypeName);
        const Runtime::HostArgumentDescription* argument = described.arguments;
        const Runtime::HostArgumentLocationNode* location = route->argumentLocations;
        for (std::uint32_t a = 0; argument != nullptr && a < described.argumentCount;
             ++a, argument = argument->next) {
            ArgumentModel model_argument;
            model_argument.name = Text(argument->name);
            model_argument.description = Text(argument->description);
            model_argument.type =
                MakeTypeRef(argument->typeCode, argument->elementTypeCode, argument->typeName);
            model_argument.optional = argument->optional != 0;
            if (location != nullptr) {
                model_argument.location = LocationFromCode(location->location);
                location = location->next;
            }
            function.arguments.push_back(std::move(model_argument));
        }
        function.method =
            route->method <= 8 ? static_cast<HttpMethod>(route->method) : HttpMethod::None;
        function.customMethod = Text(route->customMethodName);
        function.pathTemplate = Text(route->pathTemplate);
        function.handleRequest = route->requestOperation;
        function.functionContext = described.context;
        model.functions.push_back(std::move(function));
    }

    const Runtime::HostTypeDescription* type = record->types;
    for (std::uint32_t i = 0; type != nullptr && i < record->typeCount; ++i, type = type->next) {
        TypeModel model_type;
        model_type.name = Text(type->name);
        model_type.description = Text(type->description);
        model_type.size = type->size;
        model_type.tags = Tags(type->tags, type->tagCount);
        model_type.isEnum = type->fields == nullptr && type->memberCount > 0;
        const Runtime::HostFieldDescription* field = type->fields;
        for (std::uint32_t f = 0; field != nullptr && f < type->memberCount;
             ++f, field = field->next) {
            model_type.fields.push_back(
                FieldModel{Text(field->name), Text(field->description),
                           MakeTypeRef(field->typeCode, field->elementTypeCode, field->typeName),
                           field->optional != 0});
        }
        const Runtime::HostEnumValueDescription* enumerator =
            type->fields == nullptr ? type->enumerators : nullptr;
        for (std::uint32_t e = 0; enumerator != nullptr && e < type->memberCount;
             ++e, enumerator = enumerator->next) {
            model_type.enumerators.push_back(EnumeratorModel{
                Text(enumerator->name), Text(enumerator->description), enumerator->value});
        }
        model.types.push_back(std::move(model_type));
    }

    const Runtime::HostEventDescription* event = record->events;
    for (std::uint32_t i = 0; event != nullptr && i < record->eventCount;
         ++i, event = event->next) {
        model.events.push_back(
            EventModel{Text(event->name), Text(event->description), Text(event->payloadTypeName)});
    }
    return model;
}

const char* MethodName(HttpMethod method) {
    static const char* const kNames[] = {"",        "DELETE", "GET",  "HEAD",
                                         "OPTIONS", "PATCH",  "POST", "PUT"};
    const auto code = static_cast<std::uint32_t>(method);
    return code < 8 ? kNames[code] : "";
}

HttpMethod MethodCode(const std::string& name) {
    for (std::uint32_t code = 1; code < 8; ++code) {
        if (name == MethodName(static_cast<HttpMethod>(code))) {
            return static_cast<HttpMethod>(code);
        }
    }
    return HttpMethod::Custom;
}

const char* LocationName(ArgumentLocation location) {
    switch (location) {
        case ArgumentLocation::Query:
            return "query";
        case ArgumentLocation::Path:
            return "path";
        case ArgumentLocation::Header:
            return "header";
        case ArgumentLocation::Body:
            return "body";
        case ArgumentLocation::Any:
            break;
    }
    return "any";
}

const char* TypeCodeName(BindingTypeCode type) {
    const auto code = static_cast<std::int32_t>(type);
    static const char* const kNames[] = {"none",   "bool",   "int8",   "uint8",    "int16",
                                         "uint16", "int32",  "uint32", "int64",    "uint64",
                                         "float",  "double", "string", "value",    "bytes",
                                         "vector", "enum",   "struct", "callback", "map"};
    return code >= 0 && code < 20 ? kNames[code] : "none";
}

std::vector<int> SuccessStatuses(const FunctionModel& function) {
    if (function.declaredStatus != 0) {
        return {static_cast<int>(function.declaredStatus)};
    }
    switch (function.returns.code) {
        case BindingTypeCode::None:
            return {204};
        case BindingTypeCode::Object:
            return {200, 204};
        default:
            return {200};
    }
}

}  // namespace Zarn::KelHost
