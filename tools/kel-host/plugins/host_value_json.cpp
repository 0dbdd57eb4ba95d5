#include "tools/kel-host/plugins/host_value_json.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace Zarn::KelHost {

using Runtime::HostStructEntry;
using Runtime::HostValue;
using Runtime::HostValueKind;

namespace {

// The plug-in's length field is a hint; the text ends at its first NUL at the latest.
std::size_t TextLength(const Runtime::HostValueText& text) {
    return text.text == nullptr ? 0 : strnlen(text.text, text.length);
}

char* CopyText(const char* text, std::size_t length) {
    char* copy = static_cast<char*>(std::malloc(length + 1));
    std::memcpy(copy, text, length);
    copy[length] = '\0';
    return copy;
}

}  // namespace

// Written through a DOM, so that a structure's repeated name keeps only its
// later value and the mapping of kinds lives in one place.
void WriteHostValue(const HostValue& value, JsonWriter& writer) {
    rapidjson::Document doc;
    HostValueToDom(value, doc, doc.GetAllocator());
    doc.Accept(writer);
}

void HostValueToDom(const HostValue& value, rapidjson::Value& out,
                    rapidjson::Document::AllocatorType& allocator) {
    const auto& payload = value.payload;
    switch (value.kind) {
        case HostValueKind::Bool:
            out.SetBool(payload.boolean != 0);
            return;
        case HostValueKind::Signed:
            out.SetInt64(payload.signedValue);
            return;
        case HostValueKind::Unsigned:
            out.SetUint64(payload.unsignedValue);
            return;
        case HostValueKind::Float:
            if (std::isfinite(payload.floatValue)) {
                out.SetDouble(payload.floatValue);
            } else {
                out.SetNull();
            }
            return;
        case HostValueKind::StringBorrowed:
        case HostValueKind::StringOwned: {
            const std::size_t length = TextLength(payload.string);
            out.SetString(length == 0 ? "" : payload.string.text,
                          static_cast<rapidjson::SizeType>(length), allocator);
            return;
        }
        case HostValueKind::BlobBorrowed:
        case HostValueKind::BlobOwned: {
            const std::string text = payload.blob.bytes == nullptr
                                         ? std::string()
                                         : Base64Encode(payload.blob.bytes, payload.blob.count);
            out.SetString(text.data(), static_cast<rapidjson::SizeType>(text.size()), allocator);
            return;
        }
        case HostValueKind::Collection:
            out.SetArray();
            if (payload.collection.elements != nullptr) {
                for (std::uint32_t i = 0; i < payload.collection.count; ++i) {
                    rapidjson::Value element;
                    HostValueToDom(payload.collection.elements[i], element, allocator);
                    out.PushBack(element, allocator);
                }
            }
            return;
        case HostValueKind::Structure:
            out.SetObject();
            if (payload.structure.entries != nullptr) {
                for (std::uint32_t i = 0; i < payload.structure.count; ++i) {
                    const HostStructEntry& entry = payload.structure.entries[i];
                    const char* name = entry.name == nullptr ? "" : entry.name;
                    rapidjson::Value member;
                    HostValueToDom(entry.value, member, allocator);
                    auto existing = out.FindMember(name);
                    if (existing != out.MemberEnd()) {
                        existing->value = member;
                    } else {
                        out.AddMember(rapidjson::Value(name, allocator), member, allocator);
                    }
                }
            }
            return;
        default:
            out.SetNull();
            return;
    }
}

std::string HostValueToJson(const HostValue& value) {
    rapidjson::StringBuffer buffer;
    JsonWriter writer(buffer);
    WriteHostValue(value, writer);
    return std::string(buffer.GetString(), buffer.GetSize());
}

HostValue HostValueFromJson(const rapidjson::Value& json) {
    HostValue value;
    std::memset(&value, 0, sizeof value);
    if (json.IsBool()) {
        value.kind = HostValueKind::Bool;
        value.payload.boolean = json.GetBool() ? 1 : 0;
    } else if (json.IsInt64()) {
        value.kind = HostValueKind::Signed;
        value.payload.signedValue = json.GetInt64();
    } else if (json.IsUint64()) {
        value.kind = HostValueKind::Unsigned;
        value.payload.unsignedValue = json.GetUint64();
    } else if (json.IsNumber()) {
        value.kind = HostValueKind::Float;
        value.payload.floatValue = json.GetDouble();
    } else if (json.IsString()) {
        value.kind = HostValueKind::StringOwned;
        value.payload.string.text = CopyText(json.GetString(), json.GetStringLength());
        value.payload.string.length = json.GetStringLength();
    } else if (json.IsArray()) {
        value.kind = HostValueKind::Collection;
        const std::uint32_t count = json.Size();
        auto* elements =
            static_cast<HostValue*>(std::calloc(count == 0 ? 1 : count, sizeof(HostValue)));
        for (std::uint32_t i = 0; i < count; ++i) {
            elements[i] = HostValueFromJson(json[i]);
        }
        value.payload.collection.elements = elements;
        value.payload.collection.count = count;
    } else if (json.IsObject()) {
        value.kind = HostValueKind::Structure;
        const std::uint32_t count = json.MemberCount();
        auto* entries = static_cast<HostStructEntry*>(
            std::calloc(count == 0 ? 1 : count, sizeof(HostStructEntry)));
        std::uint32_t i = 0;
        for (auto member = json.MemberBegin(); member != json.MemberEnd(); ++member, ++i) {
            entries[i].name = CopyText(member->name.GetString(), member->name.GetStringLength());
            entries[i].ownsName = 1;
            entries[i].value = HostValueFromJson(member->value);
        }
        value.payload.structure.entries = entries;
        value.payload.structure.count = count;
    }
    return value;
}

void FreeHostValue(HostValue& value) {
    switch (value.kind) {
        case HostValueKind::StringOwned:
            std::free(const_cast<char*>(value.payload.string.text));
            break;
        case HostValueKind::BlobOwned:
            std::free(const_cast<std::uint8_t*>(value.payload.blob.bytes));
            break;
        case HostValueKind::Collection:
            if (value.payload.collection.elements != nullptr) {
                for (std::uint32_t i = 0; i < value.payload.collection.count; ++i) {
                    FreeHostValue(value.payload.collection.elements[i]);
                }
            }
            std::free(value.payload.collection.elements);
            break;
        case HostValueKind::Structure:
            if (value.payload.structure.entries != nullptr) {
                for (std::uint32_t i = 0; i < value.payload.structure.count; ++i) {
                    HostStructEntry& entry = value.payload.structure.entries[i];
                    if (entry.ownsName != 0) {
                        std::free(const_cast<char*>(entry.name));
                    }
                    FreeHostValue(entry.value);
                }
            }
            std::free(value.payload.structure.entries);
            break;
        default:
            break;
    }
    std::memset(&value, 0, sizeof value);
}

}  // namespace Zarn::KelHost
