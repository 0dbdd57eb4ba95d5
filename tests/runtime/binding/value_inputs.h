/*
 * Lets a table of conversion cases describe an input Value as a small record. A case names its
 * input with a factory such as Signed or Text, Build turns the record into a real Value, and the
 * stream operator prints it in messages. kind decides which of the other fields count, so a new
 * kind needs a factory, a branch in Build and, if its payload should be shown, one in the
 * operator.
 */
#pragma once
// Compact descriptions of input Values for the conversion tables.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime::TestInputs {

// Bool and Enum keep their value in signedValue. text is a view and enumType a bare pointer, so
// whatever they refer to must outlive the record, as string literals do.
struct Input {
    ValueKind kind = ValueKind::Empty;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0.0;
    std::string_view text{};
    const TypeId* enumType = nullptr;
};

inline Input Nothing() {
    return {};
}
inline Input Flag(bool value) {
    return {.kind = ValueKind::Bool, .signedValue = value ? 1 : 0};
}
inline Input Signed(std::int64_t value) {
    return {.kind = ValueKind::Signed, .signedValue = value};
}
inline Input Unsigned(std::uint64_t value) {
    return {.kind = ValueKind::Unsigned, .unsignedValue = value};
}
inline Input Float(double value) {
    return {.kind = ValueKind::Float, .floatValue = value};
}
inline Input Text(std::string_view text) {
    return {.kind = ValueKind::String, .text = text};
}
inline Input Enumerator(std::int32_t value, const TypeId* type = nullptr) {
    return {.kind = ValueKind::Enum, .signedValue = value, .enumType = type};
}
// Carries no contents; Build supplies a fixed single element, the number 1. Structure and Blob get
// fixed contents in the same way.
inline Input Collection() {
    return {.kind = ValueKind::Collection};
}
inline Input Structure() {
    return {.kind = ValueKind::Structure};
}
inline Input Blob() {
    return {.kind = ValueKind::Blob};
}

inline Value Build(const Input& input) {
    Value value;
    switch (input.kind) {
        case ValueKind::Empty:
            break;
        case ValueKind::Bool:
            value.SetBool(input.signedValue != 0);
            break;
        case ValueKind::Signed:
            value.SetSigned(input.signedValue);
            break;
        case ValueKind::Unsigned:
            value.SetUnsigned(input.unsignedValue);
            break;
        case ValueKind::Float:
            value.SetFloat(input.floatValue);
            break;
        case ValueKind::String:
            value.SetString(input.text);
            break;
        case ValueKind::Blob: {
            const std::uint8_t bytes[] = {1, 2};
            value.SetBlob(bytes, sizeof bytes);
            break;
        }
        case ValueKind::Enum:
            // Enumerator took the number as an int32_t, so narrowing it back loses nothing.
            value.SetEnum(static_cast<std::int32_t>(input.signedValue), input.enumType);
            break;
        case ValueKind::Collection:
            value.Append().SetSigned(1);
            break;
        case ValueKind::Structure:
            value.Member("a").SetSigned(1);
            break;
    }
    return value;
}

// Lives in Input's namespace so that GoogleTest finds it by argument-dependent lookup; otherwise a
// parameter would be printed as raw bytes.
inline std::ostream& operator<<(std::ostream& out, const Input& input) {
    out << ValueKindName(input.kind);
    switch (input.kind) {
        case ValueKind::Signed:
            return out << " " << input.signedValue;
        case ValueKind::Unsigned:
            return out << " " << input.unsignedValue;
        case ValueKind::Float:
            return out << " " << input.floatValue;
        case ValueKind::String:
            return out << " \"" << input.text << "\"";
        case ValueKind::Enum:
            return out << " " << input.signedValue;
        default:
            return out;
    }
}

}  // namespace Zarn::Runtime::TestInputs
