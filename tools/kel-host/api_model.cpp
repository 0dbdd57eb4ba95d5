#include "tools/kel-host/api_model.h"

#include <cstring>

namespace Zarn::KelHost {
namespace {

// Building a std::string from a null pointer is undefined, so a missing text becomes an empty one
// here.
std::string Text(const char* text) {
    return text == nullptr ? std::string() : std::string(text);
}

// A null array gives no tags whatever the count says; a null entry inside the array becomes an
// empty tag and keeps its place.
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
    ref.code = code;
    ref.elementCode = element;
    ref.name = Text(name);
    return ref;
}

}  // namespace

ApiModel ReadApiDescription(const ApiDescriptionRecord* record) {
    ApiModel model;
    if (record == nullptr) {
        return model;
    }
    const RouteRecord* route = record->functions;
    for (std::uint32_t i = 0; route != nullptr && i < record->functionCount;
         ++i, route = route->next) {
        FunctionModel function;
        function.name = Text(route->name);
        function.description = Text(route->description);
        function.help = Text(route->help);
        function.tags = Tags(route->tags, route->tagCount);
        function.returns =
            MakeTypeRef(route->returnTypeCode, route->returnElementTypeCode, route->returnTypeName);
        const ArgumentRecord* argument = route->arguments;
        const ArgumentLocationNode* location = route->argumentLocations;
        for (std::uint32_t a = 0; argument != nullptr && a < route->argumentCount;
             ++a, argument = argument->next) {
            ArgumentModel model_argument;
            model_argument.name = Text(argument->name);
            model_argument.description = Text(argument->description);
            model_argument.type =
                MakeTypeRef(argument->typeCode, argument->elementTypeCode, argument->typeName);
            model_argument.optional = argument->optional != 0;
            if (location != nullptr) {
                model_argument.location = location->location;
                location = location->next;
            }
            function.arguments.push_back(std::move(model_argument));
        }
        function.method = route->method <= 8 ? route->method : 0;
        function.customMethod = Text(route->customMethod);
        function.pathTemplate = Text(route->pathTemplate);
        function.handleRequest = route->handleRequest;
        function.functionContext = route->functionContext;
        model.functions.push_back(std::move(function));
    }

    const TypeRecord* type = record->types;
    for (std::uint32_t i = 0; type != nullptr && i < record->typeCount; ++i, type = type->next) {
        TypeModel model_type;
        model_type.name = Text(type->name);
        model_type.description = Text(type->description);
        model_type.size = type->size;
        model_type.tags = Tags(type->tags, type->tagCount);
        model_type.isEnum = type->fields == nullptr && type->count > 0;
        const FieldRecord* field = type->fields;
        for (std::uint32_t f = 0; field != nullptr && f < type->count; ++f, field = field->next) {
            model_type.fields.push_back(
                FieldModel{Text(field->name), Text(field->description),
                           MakeTypeRef(field->typeCode, field->elementTypeCode, field->typeName),
                           field->optional != 0});
        }
        const EnumeratorRecord* enumerator = type->fields == nullptr ? type->enumerators : nullptr;
        for (std::uint32_t e = 0; enumerator != nullptr && e < type->count;
             ++e, enumerator = enumerator->next) {
            model_type.enumerators.push_back(EnumeratorModel{
                Text(enumerator->name), Text(enumerator->description), enumerator->value});
        }
        model.types.push_back(std::move(model_type));
    }

    const EventRecord* event = record->events;
    for (std::uint32_t i = 0; event != nullptr && i < record->eventCount;
         ++i, event = event->next) {
        model.events.push_back(
            EventModel{Text(event->name), Text(event->description), Text(event->payloadTypeName)});
    }
    return model;
}

const char* MethodName(std::uint32_t code) {
    static const char* const kNames[] = {"",        "DELETE", "GET",  "HEAD",
                                         "OPTIONS", "PATCH",  "POST", "PUT"};
    return code < 8 ? kNames[code] : "";
}

std::uint32_t MethodCode(const std::string& name) {
    for (std::uint32_t code = 1; code < 8; ++code) {
        if (name == MethodName(code)) {
            return code;
        }
    }
    return 8;
}

const char* TypeCodeName(std::int32_t code) {
    static const char* const kNames[] = {"none",   "bool",   "int8",   "uint8",    "int16",
                                         "uint16", "int32",  "uint32", "int64",    "uint64",
                                         "float",  "double", "string", "value",    "bytes",
                                         "vector", "enum",   "struct", "callback", "map"};
    return code >= 0 && code < 20 ? kNames[code] : "none";
}

}  // namespace Zarn::KelHost
