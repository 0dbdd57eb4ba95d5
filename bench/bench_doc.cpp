/*
 * Appends a Doc tree to the caller's string as JSON, MessagePack or YAML, and builds such a tree
 * from a parsed RapidJSON value. Each writer switches on the node's type and recurses into nested
 * nodes, so the output comes out depth first in stored order. JSON and YAML share one quoting
 * function and one number formatter, which keeps strings and numbers spelled alike in both. For
 * YAML two functions take turns: WriteYaml lays out the lines of a container, and WriteYamlValue
 * decides what follows a key or a dash. None of them clears the string first, so a caller reusing
 * one must do so.
 */
#include "bench_doc.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace Zarn::Bench {

namespace {

void AppendQuoted(std::string& out, const std::string& text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                // Where char is signed, a UTF-8 byte such as 0xC3 is negative and would count as a
                // control character without the cast. With it, bytes from 0x80 up fall through to
                // the plain copy and multi-byte text stays intact.
                if (static_cast<unsigned char>(c) < 0x20) {
                    // Valid in JSON and in a double-quoted YAML scalar alike.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Must only be given a number node: any type other than Int and UInt is printed from the field d.
std::string Number(const Doc& doc) {
    char buffer[40];
    switch (doc.type) {
        case Doc::Type::Int:
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(doc.i));
            break;
        case Doc::Type::UInt:
            std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(doc.u));
            break;
        default:
            // Seventeen significant digits are enough for a finite double to be read back to the
            // same bits.
            std::snprintf(buffer, sizeof buffer, "%.17g", doc.d);
            break;
    }
    std::string text = buffer;
    // Keeps a whole-valued double a floating-point number for the reader: 100.0 prints as "100"
    // and leaves as "100.0", while 1e+20 already has its "e" and stays as it is.
    if (doc.type == Doc::Type::Double && text.find_first_of(".e") == std::string::npos) {
        text += ".0";
    }
    return text;
}

}  // namespace

void WriteJson(std::string& out, const Doc& doc) {
    switch (doc.type) {
        case Doc::Type::Null:
            out += "null";
            break;
        case Doc::Type::Bool:
            out += doc.b ? "true" : "false";
            break;
        case Doc::Type::Int:
        case Doc::Type::UInt:
        case Doc::Type::Double:
            out += Number(doc);
            break;
        case Doc::Type::String:
            AppendQuoted(out, doc.s);
            break;
        case Doc::Type::Array:
            out += '[';
            for (std::size_t i = 0; i < doc.items.size(); ++i) {
                out += i == 0 ? "" : ",";
                WriteJson(out, doc.items[i]);
            }
            out += ']';
            break;
        case Doc::Type::Object:
            out += '{';
            // Members are written as stored, with no check for repeated keys, since Doc::Set
            // appends without looking for an earlier one.
            for (std::size_t i = 0; i < doc.members.size(); ++i) {
                out += i == 0 ? "" : ",";
                AppendQuoted(out, doc.members[i].first);
                out += ':';
                WriteJson(out, doc.members[i].second);
            }
            out += '}';
            break;
    }
}

namespace {

// Writes a length in the shortest of three forms: within the type byte, in two bytes, or in four,
// high byte first. An array of 500 items gives DC 01 F4. A fixLimit of 0 turns the first form off.
void PackHeader(std::string& out, std::uint8_t fix, std::uint8_t fixLimit, std::uint8_t b16,
                std::size_t n) {
    if (n < fixLimit) {
        out += static_cast<char>(fix | n);
    } else if (n < 65536) {
        out += static_cast<char>(b16);
        out += static_cast<char>(n >> 8);
        out += static_cast<char>(n);
    } else {
        // In MessagePack the 32-bit form's type byte directly follows the 16-bit one for strings,
        // arrays and maps, so one parameter serves both.
        out += static_cast<char>(b16 + 1);
        for (int shift = 24; shift >= 0; shift -= 8) {
            out += static_cast<char>(n >> shift);
        }
    }
}

// Shifting from the top byte down gives the big-endian order MessagePack asks for, whatever the
// machine's own order.
void PackBig(std::string& out, std::uint8_t type, std::uint64_t bits) {
    out += static_cast<char>(type);
    for (int shift = 56; shift >= 0; shift -= 8) {
        out += static_cast<char>(bits >> shift);
    }
}

void PackString(std::string& out, const std::string& text) {
    // The length counts bytes, not characters, and up to 31 fits the low five bits of the type
    // byte: "id" is written as A2 69 64.
    if (text.size() < 32) {
        out += static_cast<char>(0xA0 | text.size());
    } else if (text.size() < 256) {
        out += static_cast<char>(0xD9);
        out += static_cast<char>(text.size());
    } else {
        // Strings have a one-byte length form that arrays and maps lack, so only sizes from 256 up
        // share PackHeader.
        PackHeader(out, 0, 0, 0xDA, text.size());
    }
    out += text;
}

}  // namespace

void WriteMessagePack(std::string& out, const Doc& doc) {
    switch (doc.type) {
        case Doc::Type::Null:
            out += static_cast<char>(0xC0);
            break;
        case Doc::Type::Bool:
            out += static_cast<char>(doc.b ? 0xC3 : 0xC2);
            break;
        case Doc::Type::Int:
            // From -32 to -1 the low byte of the number is itself the encoding, so -1 is FF. Other
            // signed values, positive ones included, take nine bytes.
            if (doc.i >= -32 && doc.i < 0) {
                out += static_cast<char>(doc.i);
            } else {
                PackBig(out, 0xD3, static_cast<std::uint64_t>(doc.i));
            }
            break;
        case Doc::Type::UInt:
            // Only three widths are used: 100 takes one byte, 200 takes three (CD 00 C8) and 70000
            // takes nine.
            if (doc.u < 128) {
                out += static_cast<char>(doc.u);
            } else if (doc.u < 65536) {
                out += static_cast<char>(0xCD);
                out += static_cast<char>(doc.u >> 8);
                out += static_cast<char>(doc.u);
            } else {
                PackBig(out, 0xCF, doc.u);
            }
            break;
        case Doc::Type::Double: {
            std::uint64_t bits = 0;
            // Copies the bit pattern, since a cast would convert the value to an integer instead.
            std::memcpy(&bits, &doc.d, 8);
            PackBig(out, 0xCB, bits);
            break;
        }
        case Doc::Type::String:
            PackString(out, doc.s);
            break;
        case Doc::Type::Array:
            PackHeader(out, 0x90, 16, 0xDC, doc.items.size());
            for (const Doc& item : doc.items) {
                WriteMessagePack(out, item);
            }
            break;
        case Doc::Type::Object:
            PackHeader(out, 0x80, 16, 0xDE, doc.members.size());
            for (const auto& [key, value] : doc.members) {
                PackString(out, key);
                WriteMessagePack(out, value);
            }
            break;
    }
}

namespace {

bool IsScalar(const Doc& doc) {
    return doc.type != Doc::Type::Array && doc.type != Doc::Type::Object;
}

void WriteYamlScalar(std::string& out, const Doc& doc) {
    switch (doc.type) {
        case Doc::Type::Null:
            out += "null";
            break;
        case Doc::Type::Bool:
            out += doc.b ? "true" : "false";
            break;
        case Doc::Type::String:
            AppendQuoted(out, doc.s);
            break;
        default:
            out += Number(doc);
            break;
    }
}

// The caller has just written "key:" or "-" without a line end. This adds either a space and the
// value on the same line, or a line end and the nested block, and leaves the output at the start
// of a new line.
void WriteYamlValue(std::string& out, const Doc& doc, std::size_t indent) {
    if (IsScalar(doc)) {
        out += ' ';
        WriteYamlScalar(out, doc);
        out += '\n';
    } else if (doc.type == Doc::Type::Array && (doc.items.empty() || IsScalar(doc.items.front()))) {
        out += " [";
        for (std::size_t i = 0; i < doc.items.size(); ++i) {
            out += i == 0 ? "" : ", ";
            WriteYamlScalar(out, doc.items[i]);
        }
        out += "]\n";
    } else if (doc.type == Doc::Type::Object && doc.members.empty()) {
        // An empty object has no lines to put in a block, so it is spelled out; an empty array
        // gets "[]" from the branch above.
        out += " {}\n";
    } else {
        out += '\n';
        WriteYaml(out, doc, indent + 2);
    }
}

// Keys of identifier characters plain, others quoted.
void WriteYamlKey(std::string& out, const std::string& key) {
    // The test for empty is needed because all_of is true for an empty range; an empty key is thus
    // written as "".
    const bool plain = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_';
    });
    if (plain) {
        out += key;
    } else {
        AppendQuoted(out, key);
    }
}

}  // namespace

void WriteYaml(std::string& out, const Doc& doc, std::size_t indent) {
    const std::string pad(indent, ' ');
    if (doc.type == Doc::Type::Object) {
        for (const auto& [key, value] : doc.members) {
            out += pad;
            WriteYamlKey(out, key);
            out += ':';
            WriteYamlValue(out, value, indent);
        }
    } else if (doc.type == Doc::Type::Array) {
        for (const Doc& item : doc.items) {
            // The dash stands at this level's indent and nested content two columns further in,
            // which is how YAML tells the levels apart.
            out += pad + '-';
            WriteYamlValue(out, item, indent);
        }
    } else {
        WriteYamlScalar(out, doc);
        out += '\n';
    }
}

Doc FromRapidJson(const rapidjson::Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType:
            return Doc::Null();
        case rapidjson::kFalseType:
            return Doc::Bool(false);
        case rapidjson::kTrueType:
            return Doc::Bool(true);
        case rapidjson::kStringType:
            // Passing the length keeps text after an embedded null character.
            return Doc::String(std::string(value.GetString(), value.GetStringLength()));
        case rapidjson::kNumberType:
            // RapidJSON answers true to both integer questions for a non-negative number that fits
            // both, so the order decides: 5 becomes UInt, -5 Int and 5.0 Double. Small positive
            // numbers thereby reach the short MessagePack forms.
            if (value.IsUint64()) {
                return Doc::UInt(value.GetUint64());
            }
            if (value.IsInt64()) {
                return Doc::Int(value.GetInt64());
            }
            return Doc::Double(value.GetDouble());
        case rapidjson::kArrayType: {
            Doc array = Doc::Array();
            for (const rapidjson::Value& item : value.GetArray()) {
                array.Add(FromRapidJson(item));
            }
            return array;
        }
        case rapidjson::kObjectType: {
            Doc object = Doc::Object();
            for (const auto& member : value.GetObject()) {
                object.Set(std::string(member.name.GetString(), member.name.GetStringLength()),
                           FromRapidJson(member.value));
            }
            return object;
        }
    }
    return Doc::Null();
}

}  // namespace Zarn::Bench
