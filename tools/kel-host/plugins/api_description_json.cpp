#include "tools/kel-host/plugins/api_description_json.h"

#include "tools/kel-host/http/json_text.h"

namespace Zarn::KelHost {
namespace {

rapidjson::Value TypeRefJson(const TypeRef& ref, JsonAllocator& a) {
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("type", rapidjson::StringRef(TypeCodeName(ref.code)), a);
    if (ref.code == BindingTypeCode::Vector || ref.code == BindingTypeCode::Map) {
        out.AddMember("elementType", rapidjson::StringRef(TypeCodeName(ref.elementCode)), a);
    }
    if (!ref.name.empty()) {
        out.AddMember("typeName", JsonString(ref.name, a), a);
    }
    return out;
}

rapidjson::Value TextList(const std::vector<std::string>& texts, JsonAllocator& a) {
    rapidjson::Value out(rapidjson::kArrayType);
    for (const std::string& text : texts) {
        out.PushBack(JsonString(text, a), a);
    }
    return out;
}

rapidjson::Value FunctionJson(const FunctionModel& f, JsonAllocator& a) {
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("name", JsonString(f.name, a), a);
    out.AddMember(
        "method",
        JsonString(f.method == HttpMethod::Custom ? f.customMethod : MethodName(f.method), a), a);
    out.AddMember("path", JsonString(f.pathTemplate, a), a);
    out.AddMember("description", JsonString(f.description, a), a);
    out.AddMember("tags", TextList(f.tags, a), a);
    rapidjson::Value arguments(rapidjson::kArrayType);
    for (const ArgumentModel& argument : f.arguments) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("name", JsonString(argument.name, a), a);
        item.AddMember("location", rapidjson::StringRef(LocationName(argument.location)), a);
        item.AddMember("optional", argument.optional, a);
        item.AddMember("type", TypeRefJson(argument.type, a), a);
        arguments.PushBack(item, a);
    }
    out.AddMember("arguments", arguments, a);
    out.AddMember("returns", TypeRefJson(f.returns, a), a);
    return out;
}

rapidjson::Value TypeJson(const TypeModel& t, JsonAllocator& a) {
    rapidjson::Value out(rapidjson::kObjectType);
    out.AddMember("name", JsonString(t.name, a), a);
    out.AddMember("kind", rapidjson::StringRef(t.isEnum ? "enum" : "struct"), a);
    out.AddMember("size", t.size, a);
    rapidjson::Value items(rapidjson::kArrayType);
    if (t.isEnum) {
        for (const EnumeratorModel& e : t.enumerators) {
            rapidjson::Value item(rapidjson::kObjectType);
            item.AddMember("name", JsonString(e.name, a), a);
            item.AddMember("value", e.value, a);
            items.PushBack(item, a);
        }
        out.AddMember("enumerators", items, a);
    } else {
        for (const FieldModel& field : t.fields) {
            rapidjson::Value item(rapidjson::kObjectType);
            item.AddMember("name", JsonString(field.name, a), a);
            item.AddMember("optional", field.optional, a);
            item.AddMember("type", TypeRefJson(field.type, a), a);
            items.PushBack(item, a);
        }
        out.AddMember("members", items, a);
    }
    return out;
}

}  // namespace

std::string DescribeApi(const ApiModel& api, const std::string& shortName) {
    rapidjson::Document doc(rapidjson::kObjectType);
    JsonAllocator& a = doc.GetAllocator();
    doc.AddMember("plugin", JsonString(shortName, a), a);
    rapidjson::Value functions(rapidjson::kArrayType);
    for (const FunctionModel& f : api.functions) {
        functions.PushBack(FunctionJson(f, a), a);
    }
    doc.AddMember("functions", functions, a);
    rapidjson::Value types(rapidjson::kArrayType);
    for (const TypeModel& t : api.types) {
        types.PushBack(TypeJson(t, a), a);
    }
    doc.AddMember("types", types, a);
    rapidjson::Value events(rapidjson::kArrayType);
    for (const EventModel& e : api.events) {
        rapidjson::Value item(rapidjson::kObjectType);
        item.AddMember("name", JsonString(e.name, a), a);
        item.AddMember("payloadType", JsonString(e.payloadType, a), a);
        events.PushBack(item, a);
    }
    doc.AddMember("events", events, a);
    return PrettyJson(doc);
}

}  // namespace Zarn::KelHost
