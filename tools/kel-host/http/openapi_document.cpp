/*
 * Builds the OpenAPI 3.0.3 description of a plug-in's routes and the host's own endpoints as one
 * RapidJSON tree, returned as indented text. OpenApiDocument groups the plug-in's functions by
 * path template, turns them into operations and notes the named types they refer to. The host's
 * endpoints join the same path table, and the components come last because they list the types
 * gathered by then. Adding a value to the tree moves it and leaves the source null. JsonString
 * copies its text, while StringRef keeps a bare pointer that must stay valid until the tree is
 * written out.
 */
#include "tools/kel-host/http/openapi_document.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "tools/kel-host/http/host_routes.h"
#include "tools/kel-host/http/json_text.h"

namespace Zarn::KelHost {
namespace {

using rapidjson::Value;

// Components uses this name twice, as the key of the schema and as the tail of the $ref in the
// shared responses, so the two cannot drift apart.
constexpr const char* kErrorSchema = "KelHostError";
constexpr const char* kRegionSchema = "RegionLocale";

// The object holds nothing but $ref, since OpenAPI 3.0 ignores members next to a reference. The
// target is copied because callers pass strings built on the spot.
Value Ref(const std::string& where, JsonAllocator& a) {
    Value out(rapidjson::kObjectType);
    out.AddMember("$ref", JsonString(where, a), a);
    return out;
}

// Both texts are kept by pointer, so pass literals or text that outlives the document. A null
// `format` leaves that member out.
Value TypeOnly(const char* type, JsonAllocator& a, const char* format = nullptr) {
    Value out(rapidjson::kObjectType);
    out.AddMember("type", rapidjson::StringRef(type), a);
    if (format != nullptr) {
        out.AddMember("format", rapidjson::StringRef(format), a);
    }
    return out;
}

// Gives the schema of a single value; Schema puts the containers around it. Codes without a case
// of their own, and enums or structs without a name, end as an empty object, which accepts any
// value in JSON Schema.
Value ScalarSchema(BindingTypeCode code, const std::string& name, JsonAllocator& a) {
    switch (code) {
        case BindingTypeCode::Bool:
            return TypeOnly("boolean", a);
        case BindingTypeCode::Int8:
        case BindingTypeCode::UInt8:
        case BindingTypeCode::Int16:
        case BindingTypeCode::UInt16:
        case BindingTypeCode::Int32:
        case BindingTypeCode::UInt32:
            return TypeOnly("integer", a, "int32");
        case BindingTypeCode::Int64:
        case BindingTypeCode::UInt64:
            return TypeOnly("integer", a, "int64");
        case BindingTypeCode::Float:
            return TypeOnly("number", a, "float");
        case BindingTypeCode::Double:
            return TypeOnly("number", a, "double");
        case BindingTypeCode::String:
            return TypeOnly("string", a);
        case BindingTypeCode::Blob:
            // In OpenAPI 3.0 the format "byte" stands for base64 text, which lets raw bytes travel
            // in a JSON string.
            return TypeOnly("string", a, "byte");
        case BindingTypeCode::Enum:
        case BindingTypeCode::Struct:
            if (!name.empty()) {
                // CollectTypes has to gather the same names that are referred to here, or the $ref
                // would point at a schema that Components does not write.
                return Ref("#/components/schemas/" + name, a);
            }
            break;
        default:  // any value, callbacks: no constraint
            break;
    }
    return Value(rapidjson::kObjectType);
}

// For a container, `name` belongs to the element type. A Vector of a Struct named Point becomes
// {"type":"array","items":{"$ref":"#/components/schemas/Point"}}; a Map gets the same element
// schema under "additionalProperties", since JSON object keys are strings anyway.
Value Schema(const TypeRef& ref, JsonAllocator& a) {
    if (ref.code == BindingTypeCode::Vector || ref.code == BindingTypeCode::Map) {
        const bool vector = ref.code == BindingTypeCode::Vector;
        Value out = TypeOnly(vector ? "array" : "object", a);
        out.AddMember(rapidjson::StringRef(vector ? "items" : "additionalProperties"),
                      ScalarSchema(ref.elementCode, ref.name, a), a);
        return out;
    }
    return ScalarSchema(ref.code, ref.name, a);
}

// True for the two kinds that ScalarSchema writes as a $ref, which therefore need an entry among
// the component schemas.
bool Named(BindingTypeCode code) {
    return code == BindingTypeCode::Enum || code == BindingTypeCode::Struct;
}

// The registered types an operation refers to, and those their members refer to.
void CollectTypes(const TypeRef& ref, const ApiModel& api, std::set<std::string>& names) {
    // The insert stands last in the condition, so only a named enum or struct reaches the set. A
    // name already there ends the walk, which also stops the recursion for types that contain
    // themselves, such as a Node with a Vector of Node.
    if (ref.name.empty() || !(Named(ref.code) || Named(ref.elementCode)) ||
        !names.insert(ref.name).second) {
        return;
    }
    for (const TypeModel& type : api.types) {
        if (type.name == ref.name) {
            // Members are followed so that a type reached only through another one gets its schema
            // as well: an operation returning A, whose field is a B, collects both.
            for (const FieldModel& field : type.fields) {
                CollectTypes(field.type, api, names);
            }
        }
    }
}

// Yields the map from media type to schema, as in {"application/json":{"schema":...}}. The schema
// comes by value because a RapidJSON value can be moved but not plainly copied; callers give
// theirs up. The media type is kept by pointer.
Value JsonContent(Value schema, JsonAllocator& a, const char* mediaType = "application/json") {
    Value media(rapidjson::kObjectType);
    media.AddMember("schema", schema, a);
    Value content(rapidjson::kObjectType);
    content.AddMember(rapidjson::StringRef(mediaType), media, a);
    return content;
}

// An answer without "content", which tells the reader that no body comes with it. OpenAPI requires
// the description, even for such an answer; its text is kept by pointer.
Value Response(const char* description, JsonAllocator& a) {
    Value out(rapidjson::kObjectType);
    out.AddMember("description", rapidjson::StringRef(description), a);
    return out;
}

Value Response(const char* description, Value schema, JsonAllocator& a,
               const char* mediaType = "application/json") {
    Value out = Response(description, a);
    out.AddMember("content", JsonContent(std::move(schema), a, mediaType), a);
    return out;
}

// The answers every operation may get from the host itself.
void AddRefusals(Value& responses, JsonAllocator& a) {
    // The references must match the keys that Components puts under "responses". "default" speaks
    // for the statuses an operation does not list by number, so other failures need no entries of
    // their own.
    responses.AddMember("401", Ref("#/components/responses/Unauthorized", a), a);
    responses.AddMember("403", Ref("#/components/responses/Forbidden", a), a);
    responses.AddMember("default", Ref("#/components/responses/Failure", a), a);
}

// Both texts are copied, because callers pass temporaries or locals that are gone before the
// document is written.
Value Operation(const std::string& id, const std::string& description, JsonAllocator& a) {
    Value out(rapidjson::kObjectType);
    out.AddMember("operationId", JsonString(id, a), a);
    out.AddMember("description", JsonString(description, a), a);
    return out;
}

// Returns the complete "parameters" array with its single entry, not the bare parameter.
// "required" is fixed to true, as OpenAPI demands for anything in the path. Both texts are kept by
// pointer.
Value PathParameter(const char* name, const char* description, JsonAllocator& a) {
    Value out(rapidjson::kObjectType);
    out.AddMember("name", rapidjson::StringRef(name), a);
    out.AddMember("in", "path", a);
    out.AddMember("required", true, a);
    out.AddMember("description", rapidjson::StringRef(description), a);
    out.AddMember("schema", TypeOnly("string", a), a);
    Value list(rapidjson::kArrayType);
    list.PushBack(out, a);
    return list;
}

Value JsonBody(Value schema, const char* description, JsonAllocator& a) {
    Value out(rapidjson::kObjectType);
    out.AddMember("required", true, a);
    out.AddMember("description", rapidjson::StringRef(description), a);
    out.AddMember("content", JsonContent(std::move(schema), a), a);
    return out;
}

// The braces are part of the searched text, so a name matches only as a whole: `id` is found in
// "/items/{id}" but not in "/items/{idx}".
bool TemplateHasCapture(const FunctionModel& f, const std::string& name) {
    return f.pathTemplate.find("{" + name + "}") != std::string::npos ||
           f.pathTemplate.find("{+" + name + "}") != std::string::npos;
}

// Where an argument goes in the document.
std::string Location(const FunctionModel& f, const ArgumentModel& argument) {
    // Kept const: a movable copy here sets off gcc 12's false -Wrestrict.
    const std::string fixed = LocationName(argument.location);
    // A location declared for the argument wins; "any" leaves the choice to the rules below. With
    // the template "/items/{id}", `id` goes into the path, while `limit` goes into the query for
    // GET or DELETE and into the body for other methods.
    if (fixed != "any") {
        return fixed;  // NOLINT(performance-no-automatic-move)
    }
    if (TemplateHasCapture(f, argument.name)) {
        return "path";
    }
    return f.method == HttpMethod::Get || f.method == HttpMethod::Delete ? "query" : "body";
}

// "{+rest}" captures the rest of the path; OpenAPI names it like any other.
std::string OpenApiPath(std::string path) {
    // Each pass removes one plus sign, so the loop ends when no "{+" is left: "/files/{+rest}"
    // becomes "/files/{rest}".
    for (std::size_t at = path.find("{+"); at != std::string::npos; at = path.find("{+")) {
        path.erase(at + 1, 1);
    }
    return path;
}

Value PluginOperation(const FunctionModel& f, JsonAllocator& a) {
    // A help text that only declares the success status says nothing to a reader.
    std::string description = !f.description.empty() ? f.description : f.help;
    // With a declared status the first line of the help text is dropped: "A\nB" leaves "B", and a
    // single line leaves nothing, so the general sentence below steps in. A description that
    // differs from the help text is kept whole.
    if (f.declaredStatus != 0 && description == f.help) {
        const std::size_t lineEnd = description.find('\n');
        description =
            lineEnd == std::string::npos ? std::string() : description.substr(lineEnd + 1);
    }
    if (description.empty()) {
        description = "Calls the plug-in's function " + f.name + ".";
    }
    Value op = Operation(f.name, description, a);
    if (!f.tags.empty()) {
        Value tags(rapidjson::kArrayType);
        for (const std::string& tag : f.tags) {
            tags.PushBack(JsonString(tag, a), a);
        }
        op.AddMember("tags", tags, a);
    }
    Value parameters(rapidjson::kArrayType);
    // OpenAPI keeps the body apart from the parameters, so the argument sent there is set aside
    // and becomes "requestBody" after the loop. The pointer refers into f.arguments, which must
    // not change meanwhile.
    const ArgumentModel* bodyArgument = nullptr;
    for (const ArgumentModel& argument : f.arguments) {
        const std::string in = Location(f, argument);
        if (in == "body") {
            bodyArgument = &argument;
            continue;
        }
        Value parameter(rapidjson::kObjectType);
        parameter.AddMember("name", JsonString(argument.name, a), a);
        parameter.AddMember("in", JsonString(in, a), a);
        // OpenAPI allows no optional path parameter, so one in the path is marked required even if
        // the plug-in calls it optional.
        parameter.AddMember("required", in == "path" || !argument.optional, a);
        if (!argument.description.empty()) {
            parameter.AddMember("description", JsonString(argument.description, a), a);
        }
        parameter.AddMember("schema", Schema(argument.type, a), a);
        parameters.PushBack(parameter, a);
    }
    op.AddMember("parameters", parameters, a);
    if (bodyArgument != nullptr) {
        Value body(rapidjson::kObjectType);
        body.AddMember("required", !bodyArgument->optional, a);
        body.AddMember("content", JsonContent(Schema(bodyArgument->type, a), a), a);
        op.AddMember("requestBody", body, a);
    }
    Value responses(rapidjson::kObjectType);
    for (const int status : SuccessStatuses(f)) {
        const std::string code = std::to_string(status);
        // HTTP gives a 204 no body, and a function that returns nothing has no schema to show, so
        // both get a description alone.
        if (status == 204 || f.returns.code == BindingTypeCode::None) {
            responses.AddMember(JsonString(code, a),
                                Response("Done; there is nothing to answer.", a), a);
        } else {
            responses.AddMember(JsonString(code, a),
                                Response("The function's result.", Schema(f.returns, a), a), a);
        }
    }
    AddRefusals(responses, a);
    op.AddMember("responses", responses, a);
    return op;
}

// A schema the route table holds as JSON text.
Value SchemaText(const char* text, JsonAllocator& a) {
    // The parsed tree lives in its own allocator, which ends with this function. The result is
    // therefore a deep copy made with the caller's allocator; moving the tree out would leave it
    // pointing at freed memory.
    rapidjson::Document parsed;
    parsed.Parse(text);
    // Text that does not parse turns into an empty schema, which accepts anything, and the rest of
    // the document is still produced.
    return parsed.HasParseError() ? Value(rapidjson::kObjectType) : Value(parsed, a);
}

// The host's own endpoints, from the table the dispatcher answers them by.
void AddHostPaths(Value& paths, JsonAllocator& a) {
    for (const HostRoute& route : HostRoutes()) {
        Value op = Operation(route.operationId, route.description, a);
        if (route.Prefix()) {
            op.AddMember("parameters",
                         PathParameter(route.parameter, route.parameterDescription, a), a);
        }
        // An empty string, not a null pointer, marks a route without a request body. The first
        // character is read unchecked, so the table must not hold null here; the same goes for an
        // answer's content type below.
        if (*route.requestSchema != '\0') {
            op.AddMember("requestBody",
                         JsonBody(SchemaText(route.requestSchema, a), route.requestDescription, a),
                         a);
        }
        Value responses(rapidjson::kObjectType);
        for (const HostRouteAnswer& answer : route.answers) {
            const std::string status = std::to_string(answer.status);
            Value response = *answer.contentType == '\0'
                                 ? Response(answer.description, a)
                                 : Response(answer.description, SchemaText(answer.schema, a), a,
                                            answer.contentType);
            responses.AddMember(JsonString(status, a), response, a);
        }
        AddRefusals(responses, a);
        // PushBack returns a reference to the temporary array, which lives until AddMember has
        // moved its content into the operation.
        op.AddMember("tags", Value(rapidjson::kArrayType).PushBack("kel-host", a), a);
        op.AddMember("responses", responses, a);
        const std::string path = route.DocumentedPath();
        // Routes with different methods can share a path, with each other or with the plug-in. An
        // existing path item is extended, because a second member with the same key would make the
        // JSON ambiguous.
        auto item = paths.FindMember(path.c_str());
        if (item == paths.MemberEnd()) {
            paths.AddMember(JsonString(path, a), Value(rapidjson::kObjectType), a);
            // Looked up again because `item` still marks the old end, and adding a member may have
            // moved the member array.
            item = paths.FindMember(path.c_str());
        }
        std::string method = route.method;
        for (char& c : method) {
            // OpenAPI writes methods in lower case. This shift holds only for A to Z, so the table
            // must spell methods in capitals: 'G' is 71 - 65 + 97 = 103, which is 'g'.
            c = static_cast<char>(c - 'A' + 'a');
        }
        item->value.AddMember(JsonString(method, a), op, a);
    }
}

Value ComponentType(const TypeModel& t, JsonAllocator& a) {
    Value out(rapidjson::kObjectType);
    if (!t.description.empty()) {
        out.AddMember("description", JsonString(t.description, a), a);
    }
    if (t.isEnum) {
        // An enum is described by the names of its enumerators as strings; their numbers do not
        // appear in the document.
        out.AddMember("type", "string", a);
        Value names(rapidjson::kArrayType);
        for (const EnumeratorModel& e : t.enumerators) {
            names.PushBack(JsonString(e.name, a), a);
        }
        out.AddMember("enum", names, a);
        return out;
    }
    out.AddMember("type", "object", a);
    Value properties(rapidjson::kObjectType);
    Value required(rapidjson::kArrayType);
    for (const FieldModel& field : t.fields) {
        properties.AddMember(JsonString(field.name, a), Schema(field.type, a), a);
        if (!field.optional) {
            required.PushBack(JsonString(field.name, a), a);
        }
    }
    out.AddMember("properties", properties, a);
    // The schema rules of OpenAPI 3.0 want at least one name in "required", so a type whose fields
    // are all optional leaves the member out.
    if (!required.Empty()) {
        out.AddMember("required", required, a);
    }
    return out;
}

// Describes an object whose listed members are all strings and all required. Pass at least one
// name, since "required" is written unconditionally, and use literals, since the names are kept by
// pointer.
Value TextObject(std::initializer_list<const char*> names, JsonAllocator& a) {
    Value out = TypeOnly("object", a);
    Value properties(rapidjson::kObjectType);
    Value required(rapidjson::kArrayType);
    for (const char* name : names) {
        properties.AddMember(rapidjson::StringRef(name), TypeOnly("string", a), a);
        required.PushBack(rapidjson::StringRef(name), a);
    }
    out.AddMember("properties", properties, a);
    out.AddMember("required", required, a);
    return out;
}

Value Components(const ApiModel& api, const std::set<std::string>& used, const std::string& port,
                 JsonAllocator& a) {
    Value schemas(rapidjson::kObjectType);
    for (const TypeModel& t : api.types) {
        // Types that no listed operation reaches are left out. Walking api.types instead of the
        // set keeps the schemas in the order of the API description.
        if (used.count(t.name) != 0) {
            schemas.AddMember(JsonString(t.name, a), ComponentType(t, a), a);
        }
    }
    Value error = TextObject({"message"}, a);
    // Indexing a RapidJSON object by a missing name is an assertion failure, so this relies on
    // TextObject having written both members. The finished schema requires a string `message` and
    // an integer `httpStatus`.
    error["properties"].AddMember("httpStatus", TypeOnly("integer", a), a);
    error["required"].PushBack("httpStatus", a);
    error.AddMember("description",
                    "Every failure, the host's own and the plug-in's: the HTTP status and why.", a);
    schemas.AddMember(rapidjson::StringRef(kErrorSchema), error, a);
    schemas.AddMember(rapidjson::StringRef(kRegionSchema), TextObject({"region", "locale"}, a), a);

    const std::string errorRef = std::string("#/components/schemas/") + kErrorSchema;
    Value responses(rapidjson::kObjectType);
    responses.AddMember("Unauthorized",
                        Response("The token is missing or wrong.", Ref(errorRef, a), a), a);
    responses.AddMember("Forbidden",
                        Response("The Host header names another address, or the request comes "
                                 "from another origin.",
                                 Ref(errorRef, a), a),
                        a);
    responses.AddMember("Failure", Response("A failure.", Ref(errorRef, a), a), a);

    Value bearer(rapidjson::kObjectType);
    bearer.AddMember("type", "http", a);
    bearer.AddMember("scheme", "bearer", a);
    bearer.AddMember("description",
                     "The token the host wrote to STATE-DIR/kel-host.token at start "
                     "(`kel-host token` prints it).",
                     a);
    Value cookie(rapidjson::kObjectType);
    cookie.AddMember("type", "apiKey", a);
    cookie.AddMember("in", "cookie", a);
    // Has to be the same name that RequestGate builds from its port, otherwise clients following
    // the document would send a cookie the gate does not look for.
    cookie.AddMember("name", JsonString("kel-host-token-" + port, a), a);
    cookie.AddMember("description",
                     "Set by the host (HttpOnly, SameSite=Strict) when a browser opens the URL it "
                     "printed, with ?token=TOKEN.",
                     a);
    Value schemes(rapidjson::kObjectType);
    schemes.AddMember("bearerToken", bearer, a);
    schemes.AddMember("tokenCookie", cookie, a);

    Value components(rapidjson::kObjectType);
    components.AddMember("schemas", schemas, a);
    components.AddMember("responses", responses, a);
    components.AddMember("securitySchemes", schemes, a);
    return components;
}

// Separate entries in this array are alternatives, so the header or the cookie alone is enough;
// one entry naming both would demand both. The empty arrays are the scopes, which these kinds of
// scheme do not use.
Value Security(JsonAllocator& a) {
    Value security(rapidjson::kArrayType);
    for (const char* scheme : {"bearerToken", "tokenCookie"}) {
        Value requirement(rapidjson::kObjectType);
        requirement.AddMember(rapidjson::StringRef(scheme), Value(rapidjson::kArrayType), a);
        security.PushBack(requirement, a);
    }
    return security;
}

}  // namespace

std::string OpenApiDocument(const ApiModel& api, const std::string& shortName,
                            const std::string& serverUrl) {
    rapidjson::Document doc(rapidjson::kObjectType);
    // The memory of the values below belongs to `doc`, so none of them may outlive this function.
    JsonAllocator& a = doc.GetAllocator();
    doc.AddMember("openapi", "3.0.3", a);
    Value info(rapidjson::kObjectType);
    info.AddMember("title", JsonString(shortName, a), a);
    info.AddMember("version", "1.0.0", a);
    info.AddMember("description",
                   "Generated by kel-host: the plug-in's routes from its API description, and "
                   "the host's own endpoints.",
                   a);
    doc.AddMember("info", info, a);
    Value servers(rapidjson::kArrayType);
    Value server(rapidjson::kObjectType);
    server.AddMember("url", JsonString(serverUrl, a), a);
    servers.PushBack(server, a);
    doc.AddMember("servers", servers, a);
    doc.AddMember("security", Security(a), a);

    // The routes by path template, one operation per method; OpenAPI has no words
    // for "any method" or custom ones, and a function without a path is no route.
    std::vector<std::string> templates;
    for (const FunctionModel& f : api.functions) {
        if (!f.pathTemplate.empty() &&
            std::find(templates.begin(), templates.end(), f.pathTemplate) == templates.end()) {
            templates.push_back(f.pathTemplate);
        }
    }
    // Sorting makes the order of the plug-in's paths depend on their text and not on the order in
    // which its functions are declared.
    std::sort(templates.begin(), templates.end());
    // Filled while the operations are built and read by Components at the end, so that call has to
    // stay behind the loop.
    std::set<std::string> used;
    Value paths(rapidjson::kObjectType);
    for (const std::string& path : templates) {
        Value item(rapidjson::kObjectType);
        for (const FunctionModel& f : api.functions) {
            if (f.pathTemplate != path || f.method == HttpMethod::None ||
                f.method == HttpMethod::Custom) {
                continue;
            }
            std::string method = MethodName(f.method);
            std::transform(method.begin(), method.end(), method.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            item.AddMember(JsonString(method, a), PluginOperation(f, a), a);
            // Reached only by functions that passed the test above, so types used solely by
            // undocumented functions do not show up among the schemas.
            CollectTypes(f.returns, api, used);
            for (const ArgumentModel& argument : f.arguments) {
                CollectTypes(argument.type, api, used);
            }
        }
        paths.AddMember(JsonString(OpenApiPath(path), a), item, a);
    }
    // Comes after the plug-in's paths because AddHostPaths looks for an existing path item, while
    // the loop above adds its items without looking.
    AddHostPaths(paths, a);
    doc.AddMember("paths", paths, a);
    const std::size_t colon = serverUrl.rfind(':');
    const std::string port = colon == std::string::npos ? "80" : serverUrl.substr(colon + 1);
    doc.AddMember("components", Components(api, used, port, a), a);
    // The text has to be written while `doc` and the strings kept by pointer still exist; the
    // returned string depends on neither.
    return PrettyJson(doc);
}

}  // namespace Zarn::KelHost
