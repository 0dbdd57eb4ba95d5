/*
 * Writes an ApiModel as JSON text straight into a string buffer, either in the host's own
 * description format or as an OpenAPI 3.0 document. Nothing is held as a tree: the helpers share
 * one Writer and append to it in call order, so each Key must be followed by exactly one value and
 * each Start by its End. DescribeApi lists functions, types and events as the model has them.
 * OpenApiDocument regroups the functions by path and puts the types under components/schemas,
 * where the "$ref" entries written by the schema helpers point.
 */
#include "tools/kel-host/api_json.h"

#include <algorithm>
#include <cctype>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

namespace Zarn::KelHost {
namespace {

using Writer = rapidjson::PrettyWriter<rapidjson::StringBuffer>;

void Key(Writer& w, const char* key) {
    w.Key(key);
}
// Passes the length along, so the writer need not search for the end of the text.
void Str(Writer& w, const std::string& text) {
    w.String(text.data(), static_cast<rapidjson::SizeType>(text.size()));
}

// OpenApiLocation compares the result with "any" to find arguments without a fixed place, so that
// word must stay the same in both.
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

// The host format's view of a type: plain code names, with the element type for containers only.
// WriteSchema is its OpenAPI counterpart.
void WriteTypeRef(Writer& w, const TypeRef& ref) {
    w.StartObject();
    Key(w, "type");
    w.String(TypeCodeName(ref.code));
    if (ref.code == BindingTypeCode::Vector || ref.code == BindingTypeCode::Map) {
        Key(w, "elementType");
        w.String(TypeCodeName(ref.elementCode));
    }
    if (!ref.name.empty()) {
        Key(w, "typeName");
        Str(w, ref.name);
    }
    w.EndObject();
}

std::string Lower(std::string text) {
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, which a plain char may hold.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// True when the path captures the argument in either form: for the name "id", both "/items/{id}"
// and "/files/{+id}" match. The braces are part of the search, so "{id2}" does not.
bool TemplateHasCapture(const FunctionModel& f, const std::string& name) {
    return f.pathTemplate.find("{" + name + "}") != std::string::npos ||
           f.pathTemplate.find("{+" + name + "}") != std::string::npos;
}

// Where an argument goes in the OpenAPI document.
std::string OpenApiLocation(const FunctionModel& f, const ArgumentModel& a) {
    // A place the plug-in fixed wins; only "any" is worked out from the route below.
    const std::string fixed = LocationName(a.location);
    if (fixed != "any") {
        return fixed;
    }
    if (TemplateHasCapture(f, a.name)) {
        return "path";
    }
    // The path was tried first, so this is for names the template does not capture. Such an
    // argument goes to the query on a GET or DELETE route and to the body on a POST route.
    return f.method == HttpMethod::Get || f.method == HttpMethod::Delete ? "query" : "body";
}

// Writes a schema without nesting. A code that has no case here ends as the empty object {}, which
// in OpenAPI accepts any value.
void WriteScalarSchema(Writer& w, BindingTypeCode code, const std::string& name) {
    w.StartObject();
    switch (code) {
        case BindingTypeCode::Bool:
            Key(w, "type");
            w.String("boolean");
            break;
        case BindingTypeCode::Int8:
        case BindingTypeCode::UInt8:
        case BindingTypeCode::Int16:
        case BindingTypeCode::UInt16:
        case BindingTypeCode::Int32:
        case BindingTypeCode::UInt32:
            Key(w, "type");
            w.String("integer");
            Key(w, "format");
            w.String("int32");
            break;
        case BindingTypeCode::Int64:
        case BindingTypeCode::UInt64:
            Key(w, "type");
            w.String("integer");
            Key(w, "format");
            w.String("int64");
            break;
        case BindingTypeCode::Float:
            Key(w, "type");
            w.String("number");
            Key(w, "format");
            w.String("float");
            break;
        case BindingTypeCode::Double:
            Key(w, "type");
            w.String("number");
            Key(w, "format");
            w.String("double");
            break;
        case BindingTypeCode::String:
            Key(w, "type");
            w.String("string");
            break;
        // In OpenAPI the format "byte" means base64 text.
        case BindingTypeCode::Blob:
            Key(w, "type");
            w.String("string");
            Key(w, "format");
            w.String("byte");
            break;
        case BindingTypeCode::Enum:
        case BindingTypeCode::Struct:
            // Named types are referred to, not repeated; the name must match a key that
            // OpenApiDocument writes under components/schemas. Without a name the schema stays {}.
            if (!name.empty()) {
                Key(w, "$ref");
                Str(w, "#/components/schemas/" + name);
            }
            break;
        default:  // any value, callbacks: no constraint
            break;
    }
    w.EndObject();
}

// Unwraps one container level and leaves the rest to WriteScalarSchema. A vector of Int32 becomes
// an array whose items are integers; a map becomes an object whose additionalProperties describe
// the values. For both, ref.name names the element's type. An element that is itself a container
// gets the schema {}, as only one level is described.
void WriteSchema(Writer& w, const TypeRef& ref) {
    if (ref.code == BindingTypeCode::Vector) {
        w.StartObject();
        Key(w, "type");
        w.String("array");
        Key(w, "items");
        WriteScalarSchema(w, ref.elementCode, ref.name);
        w.EndObject();
    } else if (ref.code == BindingTypeCode::Map) {
        w.StartObject();
        Key(w, "type");
        w.String("object");
        Key(w, "additionalProperties");
        WriteScalarSchema(w, ref.elementCode, ref.name);
        w.EndObject();
    } else {
        WriteScalarSchema(w, ref.code, ref.name);
    }
}

// The schema is only a reference, so KelHostError has to be present in the components that
// OpenApiDocument writes.
void WriteErrorResponse(Writer& w) {
    w.StartObject();
    Key(w, "description");
    w.String("failure");
    Key(w, "content");
    w.StartObject();
    Key(w, "application/json");
    w.StartObject();
    Key(w, "schema");
    w.StartObject();
    Key(w, "$ref");
    w.String("#/components/schemas/KelHostError");
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
}

// Writes one route as an OpenAPI operation. Arguments split into two places: path, query and
// header ones become parameters, while a body one becomes the requestBody.
void WriteOperation(Writer& w, const FunctionModel& f) {
    w.StartObject();
    Key(w, "operationId");
    Str(w, f.name);
    if (!f.description.empty()) {
        Key(w, "summary");
        Str(w, f.description);
    }
    if (!f.tags.empty()) {
        Key(w, "tags");
        w.StartArray();
        for (const auto& tag : f.tags) {
            Str(w, tag);
        }
        w.EndArray();
    }
    Key(w, "parameters");
    w.StartArray();
    // Remembered while the loop runs, because requestBody is a sibling of "parameters" and cannot
    // be written until that array is closed. The pointer refers into f.arguments, which does not
    // change here.
    const ArgumentModel* bodyArgument = nullptr;
    for (const ArgumentModel& a : f.arguments) {
        const std::string in = OpenApiLocation(f, a);
        if (in == "body") {
            bodyArgument = &a;
            continue;
        }
        w.StartObject();
        Key(w, "name");
        Str(w, a.name);
        Key(w, "in");
        Str(w, in);
        Key(w, "required");
        // OpenAPI demands required: true for path parameters, so the optional flag is ignored for
        // them.
        w.Bool(in == "path" || !a.optional);
        if (!a.description.empty()) {
            Key(w, "description");
            Str(w, a.description);
        }
        Key(w, "schema");
        WriteSchema(w, a.type);
        w.EndObject();
    }
    w.EndArray();
    if (bodyArgument != nullptr) {
        Key(w, "requestBody");
        w.StartObject();
        Key(w, "required");
        w.Bool(!bodyArgument->optional);
        Key(w, "content");
        w.StartObject();
        Key(w, "application/json");
        w.StartObject();
        Key(w, "schema");
        WriteSchema(w, bodyArgument->type);
        w.EndObject();
        w.EndObject();
        w.EndObject();
    }
    Key(w, "responses");
    w.StartObject();
    // A function that returns nothing answers 204 without a content entry; any other return type
    // answers 200 with a JSON schema.
    if (f.returns.code == BindingTypeCode::None) {
        Key(w, "204");
        w.StartObject();
        Key(w, "description");
        w.String("success, no content");
        w.EndObject();
    } else {
        Key(w, "200");
        w.StartObject();
        Key(w, "description");
        w.String("success");
        Key(w, "content");
        w.StartObject();
        Key(w, "application/json");
        w.StartObject();
        Key(w, "schema");
        WriteSchema(w, f.returns);
        w.EndObject();
        w.EndObject();
        w.EndObject();
    }
    // "default" stands for every status not listed, so one entry describes all failures.
    Key(w, "default");
    WriteErrorResponse(w);
    w.EndObject();
    w.EndObject();
}

// Describes an enum as a string limited to its enumerators' names; their numbers appear only in
// DescribeApi's output. A struct becomes an object with one property per field.
void WriteComponentType(Writer& w, const TypeModel& t) {
    w.StartObject();
    if (!t.description.empty()) {
        Key(w, "description");
        Str(w, t.description);
    }
    if (t.isEnum) {
        Key(w, "type");
        w.String("string");
        Key(w, "enum");
        w.StartArray();
        for (const auto& e : t.enumerators) {
            Str(w, e.name);
        }
        w.EndArray();
    } else {
        Key(w, "type");
        w.String("object");
        Key(w, "properties");
        w.StartObject();
        for (const auto& field : t.fields) {
            Key(w, field.name.c_str());
            WriteSchema(w, field.type);
        }
        w.EndObject();
        // Collected before writing, because OpenAPI 3.0 does not allow an empty "required" array:
        // the key must be left out when every field is optional.
        std::vector<std::string> required;
        for (const auto& field : t.fields) {
            if (!field.optional) {
                required.push_back(field.name);
            }
        }
        if (!required.empty()) {
            Key(w, "required");
            w.StartArray();
            for (const auto& name : required) {
                Str(w, name);
            }
            w.EndArray();
        }
    }
    w.EndObject();
}

}  // namespace

// Keeps the model's order for functions, types and events. Empty descriptions, tags and lists are
// still written, so these keys are there for every function; only elementType and typeName come
// and go.
std::string DescribeApi(const ApiModel& api, const std::string& shortName) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    Key(w, "plugin");
    Str(w, shortName);
    Key(w, "functions");
    w.StartArray();
    for (const FunctionModel& f : api.functions) {
        w.StartObject();
        Key(w, "name");
        Str(w, f.name);
        Key(w, "method");
        // Both branches must be std::string here, hence the explicit conversion of MethodName's
        // result.
        Str(w, f.method == HttpMethod::Custom ? f.customMethod : std::string(MethodName(f.method)));
        Key(w, "path");
        Str(w, f.pathTemplate);
        Key(w, "description");
        Str(w, f.description);
        Key(w, "tags");
        w.StartArray();
        for (const auto& tag : f.tags) {
            Str(w, tag);
        }
        w.EndArray();
        Key(w, "arguments");
        w.StartArray();
        for (const ArgumentModel& a : f.arguments) {
            w.StartObject();
            Key(w, "name");
            Str(w, a.name);
            Key(w, "location");
            w.String(LocationName(a.location));
            Key(w, "optional");
            w.Bool(a.optional);
            Key(w, "type");
            WriteTypeRef(w, a.type);
            w.EndObject();
        }
        w.EndArray();
        Key(w, "returns");
        WriteTypeRef(w, f.returns);
        w.EndObject();
    }
    w.EndArray();
    Key(w, "types");
    w.StartArray();
    for (const TypeModel& t : api.types) {
        w.StartObject();
        Key(w, "name");
        Str(w, t.name);
        Key(w, "kind");
        w.String(t.isEnum ? "enum" : "struct");
        Key(w, "size");
        w.Uint(t.size);
        // "kind" above tells a reader which of the two lists follows.
        if (t.isEnum) {
            Key(w, "enumerators");
            w.StartArray();
            for (const auto& e : t.enumerators) {
                w.StartObject();
                Key(w, "name");
                Str(w, e.name);
                Key(w, "value");
                w.Int(e.value);
                w.EndObject();
            }
            w.EndArray();
        } else {
            Key(w, "members");
            w.StartArray();
            for (const auto& field : t.fields) {
                w.StartObject();
                Key(w, "name");
                Str(w, field.name);
                Key(w, "optional");
                w.Bool(field.optional);
                Key(w, "type");
                WriteTypeRef(w, field.type);
                w.EndObject();
            }
            w.EndArray();
        }
        w.EndObject();
    }
    w.EndArray();
    Key(w, "events");
    w.StartArray();
    for (const EventModel& e : api.events) {
        w.StartObject();
        Key(w, "name");
        Str(w, e.name);
        Key(w, "payloadType");
        Str(w, e.payloadType);
        w.EndObject();
    }
    w.EndArray();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

// Writes the sections in turn: info, servers, paths, components. Type references in the paths
// point forward to the components, which is fine because "$ref" is resolved by the reader after
// loading.
std::string OpenApiDocument(const ApiModel& api, const std::string& shortName,
                            const std::string& serverUrl) {
    rapidjson::StringBuffer buffer;
    Writer w(buffer);
    w.SetIndent(' ', 2);
    w.StartObject();
    Key(w, "openapi");
    w.String("3.0.3");
    Key(w, "info");
    w.StartObject();
    Key(w, "title");
    Str(w, shortName);
    Key(w, "version");
    w.String("1.0.0");
    Key(w, "description");
    w.String("Generated by kel-host from the plug-in's API description.");
    w.EndObject();
    // Without "servers" OpenAPI assumes the single server "/", so an empty URL drops the section
    // instead of writing an empty one.
    if (!serverUrl.empty()) {
        Key(w, "servers");
        w.StartArray();
        w.StartObject();
        Key(w, "url");
        Str(w, serverUrl);
        w.EndObject();
        w.EndArray();
    }

    // Group the routes by path template; one operation per method.
    std::vector<std::string> paths;
    // Functions without a path template cannot be listed under "paths" and are passed over here.
    // Each template is taken once: GET /items and POST /items give a single "/items" entry.
    for (const FunctionModel& f : api.functions) {
        if (!f.pathTemplate.empty() &&
            std::find(paths.begin(), paths.end(), f.pathTemplate) == paths.end()) {
            paths.push_back(f.pathTemplate);
        }
    }
    // Makes the order of the paths independent of the order in which the plug-in lists its
    // functions.
    std::sort(paths.begin(), paths.end());
    Key(w, "paths");
    w.StartObject();
    for (const std::string& path : paths) {
        Key(w, path.c_str());
        w.StartObject();
        // Scans all functions again for each path, collecting its methods into one object. A path
        // that has only custom or any-method routes ends up with an empty object.
        for (const FunctionModel& f : api.functions) {
            if (f.pathTemplate != path || f.method == HttpMethod::None || f.method == HttpMethod::Custom) {
                continue;  // OpenAPI has no words for "any method" or custom ones
            }
            // OpenAPI names operations in lower case, so "GET" becomes the key "get".
            const std::string method = Lower(MethodName(f.method));
            Key(w, method.c_str());
            WriteOperation(w, f);
        }
        w.EndObject();
    }
    w.EndObject();

    Key(w, "components");
    w.StartObject();
    Key(w, "schemas");
    w.StartObject();
    for (const TypeModel& t : api.types) {
        Key(w, t.name.c_str());
        WriteComponentType(w, t);
    }
    // Added after the plug-in's own types; WriteErrorResponse refers to this exact name, so the
    // two must change together.
    Key(w, "KelHostError");
    w.StartObject();
    Key(w, "type");
    w.String("object");
    Key(w, "properties");
    w.StartObject();
    Key(w, "httpStatus");
    w.StartObject();
    Key(w, "type");
    w.String("integer");
    w.EndObject();
    Key(w, "message");
    w.StartObject();
    Key(w, "type");
    w.String("string");
    w.EndObject();
    w.EndObject();
    Key(w, "required");
    w.StartArray();
    w.String("httpStatus");
    w.String("message");
    w.EndArray();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    w.EndObject();
    return std::string(buffer.GetString(), buffer.GetSize());
}

}  // namespace Zarn::KelHost
