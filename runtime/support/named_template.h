#pragma once
// Templates with named placeholders, such as
//   "Error response for {method} {url}: {error}"
// are translated into numbered templates for FormatText ("Error response for
// %1 %2: %3") while each named argument is captured into a FieldMap, so a
// record can carry both its finished text and its values by name.
//
// Inside braces: "#" right after "{" appends a type suffix to the field name
// ("_bool", "_int", "_float", "_str") unless it already has a known one;
// "name?text" writes text instead when the argument is false, zero or empty
// (and captures nothing); "name:conv" gives a printf conversion
// ("{count:05d}" -> "%3$05d"); "name!" captures the value but writes nothing
// and removes the white space before it. "{{" writes "{", "}}" writes "}";
// raw printf conversions and "%%" pass through to FormatText.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "runtime/support/format_arg.h"

namespace Zarn::Runtime {

using FieldMap = std::unordered_map<std::string, FormatArg>;

// Returns the numbered template. `fields` keeps its entries unless a
// placeholder of the same name replaces them.
std::string NamedTemplate(std::string_view tmpl, const FormatArg* args, std::size_t count,
                          FieldMap& fields);

// FormatText over a run-time sequence of arguments.
std::string FormatTextArgs(std::string_view tmpl, const FormatArg* args, std::size_t count);
std::size_t FormatTextArgsInto(char* buffer, std::size_t capacity, std::string_view tmpl,
                               const FormatArg* args, std::size_t count) noexcept;

}  // namespace Zarn::Runtime
