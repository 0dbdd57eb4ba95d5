#pragma once
// The plug-in's API as the host keeps it: a copy of the description records,
// taken right after the handshake, so that nothing points into the plug-in.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/host/host_request.h"
#include "tools/kel-host/description_records.h"

namespace Zarn::KelHost {

struct TypeRef {
    std::int32_t code = 0;
    std::int32_t elementCode = 0;
    std::string name;  // registered type for vectors, maps, enums and structures
};

struct ArgumentModel {
    std::string name;
    std::string description;
    TypeRef type;
    bool optional = false;
    std::uint32_t location = 0;  // 0 any, 1 query, 2 path, 4 header, 5 body
};

struct FunctionModel {
    std::string name;
    std::string description;
    std::string help;
    std::vector<std::string> tags;
    std::vector<ArgumentModel> arguments;
    TypeRef returns;
    // Route.
    std::uint32_t method = 0;  // 0 any, 1..7 by name, 8 custom
    std::string customMethod;
    std::string pathTemplate;
    Runtime::HandleRequestFn handleRequest = nullptr;
    void* functionContext = nullptr;
};

struct FieldModel {
    std::string name;
    std::string description;
    TypeRef type;
    bool optional = false;
};

struct EnumeratorModel {
    std::string name;
    std::string description;
    std::int32_t value = 0;
};

struct TypeModel {
    std::string name;
    std::string description;
    std::uint32_t size = 0;
    bool isEnum = false;  // described by enumerators rather than members
    std::vector<std::string> tags;
    std::vector<FieldModel> fields;
    std::vector<EnumeratorModel> enumerators;
};

struct EventModel {
    std::string name;
    std::string description;
    std::string payloadType;
};

struct ApiModel {
    std::vector<FunctionModel> functions;
    std::vector<TypeModel> types;
    std::vector<EventModel> events;
};

// Walks the chains of `record`. A chain is followed for at most its stated
// count, so a record that lies about its length cannot send the host around
// a loop.
ApiModel ReadApiDescription(const ApiDescriptionRecord* record);

// "DELETE", "GET", ... for 1..7; the empty text for anything else.
const char* MethodName(std::uint32_t code);
// 1..7 for the usual names, else 8 (a custom method).
std::uint32_t MethodCode(const std::string& name);

// The name used in the host's JSON description for a type code ("string", "vector", ...).
const char* TypeCodeName(std::int32_t code);

}  // namespace Zarn::KelHost
