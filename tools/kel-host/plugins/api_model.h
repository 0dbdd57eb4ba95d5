#pragma once
// The plug-in's API as the host keeps it: a copy of the description records,
// taken right after the handshake, so that nothing points into the plug-in.
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/abi/api_description.h"
#include "runtime/abi/argument_location.h"
#include "runtime/abi/host_request.h"
#include "runtime/abi/http_method_code.h"
#include "runtime/abi/route_records.h"
#include "runtime/abi/type_code.h"

namespace Zarn::KelHost {

using Runtime::ArgumentLocation;
using Runtime::BindingTypeCode;
using Runtime::HttpMethod;

struct TypeRef {
    BindingTypeCode code = BindingTypeCode::None;
    BindingTypeCode elementCode = BindingTypeCode::None;
    std::string name;  // registered type for vectors, maps, enums and structures
};

struct ArgumentModel {
    std::string name;
    std::string description;
    TypeRef type;
    bool optional = false;
    ArgumentLocation location = ArgumentLocation::Any;
};

struct FunctionModel {
    std::string name;
    std::string description;
    std::string help;
    std::vector<std::string> tags;
    std::vector<ArgumentModel> arguments;
    TypeRef returns;
    // The success status the plug-in declares in the help text
    // (runtime/abi/success_status.h); 0 when it declares none.
    std::uint32_t declaredStatus = 0;
    // Route.
    HttpMethod method = HttpMethod::None;  // Custom names it in customMethod
    std::string customMethod;
    std::string pathTemplate;
    Runtime::HandleRequestFn handleRequest = nullptr;
    void* functionContext = nullptr;
    // The plug-in that serves it, in a host of several.
    std::uint32_t pluginHandle = 0;
    std::string pluginName;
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
ApiModel ReadApiDescription(const Runtime::HostApiDescription* record);

// "DELETE", "GET", ... for Delete..Put; the empty text for anything else.
const char* MethodName(HttpMethod method);
// Delete..Put for the usual names, else Custom.
HttpMethod MethodCode(const std::string& name);

// The statuses the host answers a successful call of `function` with: the
// declared one when the plug-in declares one; otherwise 204 for
// a result without a value (always when it returns nothing, sometimes when it
// returns any value), 200 for one with a value.
std::vector<int> SuccessStatuses(const FunctionModel& function);

// "any", "query", "path", "header" or "body".
const char* LocationName(ArgumentLocation location);

// The name used in the host's JSON description for a type code ("string", "vector", ...).
const char* TypeCodeName(BindingTypeCode code);

}  // namespace Zarn::KelHost
