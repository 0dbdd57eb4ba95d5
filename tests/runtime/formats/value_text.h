/*
 * Turns a whole Value tree into one line of text, so that a test can compare it with a single
 * expected string. ValueText starts an empty string, and AppendValueText walks the tree depth
 * first, adding each node to that same string. Integers, floats, enums and blobs carry a prefix,
 * which keeps u:1, i:1 and f:1 apart.
 */
#pragma once
// A compact, kind-revealing text of a Value tree for table-driven reader
// tests: null, true, u:1, i:-1, f:1.5, "text", b:0a1b (blob bytes in hex),
// [a,b], {key:value,...} (members in the tree's order).
#include <charconv>
#include <cstdio>
#include <string>

#include "runtime/binding/value.h"

namespace Zarn::Runtime::Testing {

// Calls itself once per nesting level, so the stack grows with the depth of the tree.
inline void AppendValueText(std::string& out, const Value& value) {
    char buffer[64];
    // There is no default branch: a kind not listed here would add nothing to the text.
    switch (value.Kind()) {
        case ValueKind::Empty:
            out += "null";
            break;
        case ValueKind::Bool:
            out += value.GetBool() ? "true" : "false";
            break;
        case ValueKind::Signed:
            std::snprintf(buffer, sizeof buffer, "i:%lld",
                          static_cast<long long>(value.GetSigned()));
            out += buffer;
            break;
        case ValueKind::Unsigned:
            std::snprintf(buffer, sizeof buffer, "u:%llu",
                          static_cast<unsigned long long>(value.GetUnsigned()));
            out += buffer;
            break;
        case ValueKind::Float: {
            // %.17g as the C locale prints it, also while a test runs the
            // process under another locale.
            const std::to_chars_result written = std::to_chars(
                buffer, buffer + sizeof buffer, value.GetFloat(), std::chars_format::general, 17);
            // std::to_chars writes no terminating zero, so the length comes from the end pointer.
            // For example 0.1 gives f:0.10000000000000001 and 2.0 gives f:2.
            out += "f:";
            out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
        } break;
        case ValueKind::String:
            out += '"';
            // Text and member names go in unescaped, so a quote or line break inside a string
            // appears as itself in the expected text.
            out += value.GetString();
            out += '"';
            break;
        case ValueKind::Blob: {
            out += "b:";
            for (std::uint8_t byte : *value.GetBlob()) {
                // Two digits per byte keep the leading zero: 0x0a gives 0a, not a.
                std::snprintf(buffer, sizeof buffer, "%02x", byte);
                out += buffer;
            }
            break;
        }
        case ValueKind::Enum:
            std::snprintf(buffer, sizeof buffer, "enum:%d", value.GetEnum().value);
            out += buffer;
            break;
        case ValueKind::Collection: {
            out += '[';
            bool first = true;
            for (const Value& element : value.Elements()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                AppendValueText(out, element);
            }
            out += ']';
            break;
        }
        case ValueKind::Structure: {
            out += '{';
            bool first = true;
            for (const auto& member : value.Members()) {
                if (!first) {
                    out += ',';
                }
                first = false;
                out += member.name;
                out += ':';
                AppendValueText(out, member.value);
            }
            out += '}';
            break;
        }
    }
}

inline std::string ValueText(const Value& value) {
    std::string out;
    AppendValueText(out, value);
    return out;
}

}  // namespace Zarn::Runtime::Testing
