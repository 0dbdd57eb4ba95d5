/*
 * Appends a Value tree to a string as JSON. AppendValueJson walks the tree with its own stack of
 * open containers instead of calling itself, so deep nesting uses heap memory, not the call stack.
 * Leaves go to AppendScalar, which relies on AppendString and AppendBase64 for quoted text; member
 * names go straight to AppendString. The stack keeps pointers and iterators into the tree, so the
 * tree must not change during the walk.
 */
#include "value_printer.h"

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <vector>

namespace Zarn::Tools {
namespace {

using Runtime::Value;
using Runtime::ValueKind;

void AppendString(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        // Where char is signed, bytes from 0x80 up are negative; the unsigned copy keeps them from
        // being taken for control characters.
        const auto byte = static_cast<unsigned char>(c);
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
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            default:
                if (byte < 0x20) {
                    out += "\\u00";
                    out += kHex[byte >> 4];
                    out += kHex[byte & 0xF];
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

// Writes the quotes as well; no bytes at all give an empty string.
void AppendBase64(std::string& out, const std::uint8_t* bytes, std::size_t count) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    out += '"';
    std::size_t i = 0;
    for (; i + 3 <= count; i += 3) {
        // Three bytes make 24 bits, cut into four indexes of 6 bits: 4D 61 6E gives 19, 22, 5, 46,
        // which is "TWFu".
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += kAlphabet[group & 63];
    }
    // One or two bytes left over are padded with zero bits, and "=" fills the group to four
    // characters: 4D alone gives "TQ==", 4D 61 gives "TWE=".
    if (count - i == 1) {
        const std::uint32_t group = bytes[i] << 16;
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += "==";
    } else if (count - i == 2) {
        const std::uint32_t group = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += kAlphabet[(group >> 18) & 63];
        out += kAlphabet[(group >> 12) & 63];
        out += kAlphabet[(group >> 6) & 63];
        out += '=';
    }
    out += '"';
}

void AppendScalar(std::string& out, const Value& value, bool kinds) {
    // Ample for the longest number: 20 characters for a 64-bit integer, 24 for a double such as
    // -2.2250738585072014e-308.
    char buffer[64];
    const char* kindName = nullptr;
    switch (value.Kind()) {
        case ValueKind::Empty:
            kindName = "empty";
            break;
        case ValueKind::Bool:
            kindName = "bool";
            break;
        case ValueKind::Signed:
            kindName = "signed";
            break;
        case ValueKind::Unsigned:
            kindName = "unsigned";
            break;
        case ValueKind::Float:
            kindName = "float";
            break;
        case ValueKind::String:
            kindName = "string";
            break;
        case ValueKind::Blob:
            // The "$" marks a wrapper among plain values; with kinds every scalar is wrapped, so
            // the bare name is enough.
            kindName = kinds ? "blob" : "$blob";
            break;
        case ValueKind::Enum:
            kindName = kinds ? "enum" : "$enum";
            break;
        default:
            // Leaves before anything is written, so another kind adds no half-open object.
            return;
    }
    // Blobs and enums have no JSON type of their own and are wrapped even without kinds.
    const bool wrap = kinds || value.Kind() == ValueKind::Blob || value.Kind() == ValueKind::Enum;
    if (wrap) {
        out += "{\"";
        out += kindName;
        out += "\": ";
    }
    switch (value.Kind()) {
        case ValueKind::Empty:
            out += "null";
            break;
        case ValueKind::Bool:
            out += value.GetBool() ? "true" : "false";
            break;
        case ValueKind::Signed:
            std::snprintf(buffer, sizeof buffer, "%" PRId64, value.GetSigned());
            out += buffer;
            break;
        case ValueKind::Unsigned:
            std::snprintf(buffer, sizeof buffer, "%" PRIu64, value.GetUnsigned());
            out += buffer;
            break;
        case ValueKind::Float: {
            const double number = value.GetFloat();
            // JSON has no number for NaN or the infinities, so they become strings.
            if (std::isnan(number)) {
                out += "\"nan\"";
            } else if (std::isinf(number)) {
                out += number < 0 ? "\"-inf\"" : "\"inf\"";
            } else {
                // The same digits as %.17g, with a point whatever the
                // process's locale: JSON has no other radix.
                const std::to_chars_result written = std::to_chars(
                    buffer, buffer + sizeof buffer, number, std::chars_format::general, 17);
                // to_chars writes no NUL, so the end it returns gives the length. Seventeen digits
                // are enough to read the same double back: 0.1 prints as 0.10000000000000001.
                out.append(buffer, static_cast<std::size_t>(written.ptr - buffer));
            }
            break;
        }
        case ValueKind::String:
            AppendString(out, value.GetString());
            break;
        case ValueKind::Blob: {
            const Runtime::ByteVector* bytes = value.GetBlob();
            AppendBase64(out, bytes->data(), bytes->size());
            break;
        }
        case ValueKind::Enum:
            std::snprintf(buffer, sizeof buffer, "%d", value.GetEnum().value);
            out += buffer;
            break;
        default:
            break;
    }
    if (wrap) {
        out += '}';
    }
}

// An open container: the remaining children, elements or members.
struct Open {
    const Value* container;
    // In a collection the index of the next element; in a structure only a count of members begun,
    // which decides on the comma.
    std::size_t next = 0;
    Value::MemberIterator member;
};

}  // namespace

// For {"a": [1, 2]} the walk opens the structure, writes the name, opens the array, prints 1 and
// 2, then closes both and returns.
void AppendValueJson(std::string& out, const Value& root, bool kinds) {
    std::vector<Open> open;
    // The value to print next; null means going on with the innermost open container.
    const Value* pending = &root;
    for (;;) {
        if (pending != nullptr) {
            const Value& value = *pending;
            pending = nullptr;
            if (value.Kind() == ValueKind::Collection) {
                out += '[';
                open.push_back(Open{&value, 0, {}});
            } else if (value.Kind() == ValueKind::Structure) {
                out += '{';
                open.push_back(Open{&value, 0, value.Members().begin()});
            } else {
                AppendScalar(out, value, kinds);
            }
        }
        // Nothing is open after a scalar root or once the outermost container has closed.
        if (open.empty()) {
            return;
        }
        // Valid only until the next push_back, which may move the stack; a child is therefore
        // opened in the next round, not here.
        Open& top = open.back();
        if (top.container->Kind() == ValueKind::Collection) {
            const auto elements = top.container->Elements();
            if (top.next == elements.size()) {
                out += ']';
                open.pop_back();
                continue;
            }
            if (top.next != 0) {
                out += ", ";
            }
            // This address is used after elements is gone, so Elements() must give a view of the
            // tree, not a copy.
            pending = &elements[top.next++];
        } else {
            // A default-made iterator stands for the end of the members.
            if (top.member == Value::MemberIterator()) {
                out += '}';
                open.pop_back();
                continue;
            }
            if (top.next++ != 0) {
                out += ", ";
            }
            const Value::MemberView member = *top.member;
            // Moved on before the child is printed, so that coming back here resumes at the
            // following member.
            ++top.member;
            AppendString(out, member.name);
            out += ": ";
            pending = &member.value;
        }
    }
}

}  // namespace Zarn::Tools
