/*
 * Supplies the wording for failures in converting values to and from native types, as compile-time
 * views of string literals that need no allocation and stay valid for the whole program.
 * Placeholder numbers have no shared meaning: %1 is the target's name in some templates and the
 * rejected value in others. Whoever formats a template must therefore pass arguments in that
 * template's own order, and renumbering one means changing its callers too.
 */
#pragma once
// Message templates of native value conversion, shared by the rules and the
// structure and vector converters. Placeholders are filled by FormatText.
#include <string_view>

namespace Zarn::Runtime::ConversionMessages {

inline constexpr std::string_view kRequired = "A value for '%1' is required.";
// Value first, then target, then type: 300, port and uint8 give "Value 300 for 'port' of type
// uint8 is out of range".
inline constexpr std::string_view kOutOfRange = "Value %1 for '%2' of type %3 is out of range";
inline constexpr std::string_view kBadFormat =
    "Value %1 for '%2' of type %3 is in an incorrect format";
inline constexpr std::string_view kInvalidType =
    "Couldn't assign value to '%1' of type %2 because the input is of an invalid type %3.";
// The target type is literal text here, so the input's type is %2, not %3 as in kInvalidType.
inline constexpr std::string_view kBoolInvalidType =
    "Couldn't assign value to '%1' of type bool because the input is of an invalid type %2.";
inline constexpr std::string_view kBoolBadFormat =
    "Value %1 for '%2' of type bool is in an incorrect format. Options are \"true\", \"false\", "
    "\"1\", \"0\".";
inline constexpr std::string_view kNotAnEnumerator =
    "%1 is not a valid %2 enumeration value for '%3'.";
inline constexpr std::string_view kEnumInvalidType =
    "Couldn't assign value to '%1' of enum type because the input is of an invalid type %2.";
inline constexpr std::string_view kNoEnumeratorName =
    "%1 is not a valid enumeration value for '%2'.";
inline constexpr std::string_view kNotAString =
    "Couldn't assign value to '%1' because the input is not a string.";
// Has no placeholder, so the message cannot say which value failed.
inline constexpr std::string_view kUnregisteredToValue =
    "Couldn't convert native value because it's an unregistered structure.";
inline constexpr std::string_view kUnregisteredFromValue =
    "Couldn't assign value to '%1' because the input is an unregistered structure or not a "
    "structure at all.";
inline constexpr std::string_view kNotAStructure =
    "Couldn't assign value to '%1' of type %2 because the input not a structure.";
// %1 is the target being assigned, %3 the field its input lacks.
inline constexpr std::string_view kMissingRequiredField =
    "Couldn't assign value to '%1' of type %2 because the input structure doesn't have required "
    "field '%3'.";
inline constexpr std::string_view kNotACollection =
    "Couldn't assign value to '%1' of type vector because the input not a collection.";
// Not raised by any registered type of this system: enumerations that were
// never registered and binding codes without a native form here.
inline constexpr std::string_view kUnregisteredEnumeration =
    "Couldn't assign value to '%1' because its enumeration is not registered.";
inline constexpr std::string_view kUnsupportedType =
    "Couldn't convert '%1' because its binding type %2 has no native conversion.";

}  // namespace Zarn::Runtime::ConversionMessages
