#pragma once
// The scalar rules that turn a Value into a native number, flag, enumerator
// or text. Every rule takes the ValueResult that collects failures: it does
// nothing (and returns 0, false or an empty text) when that result has
// already failed, and on a failure marks it failed with the message and
// returns the same neutral value. `name` is the name quoted in messages (a
// member, an argument or the caller's own name such as "yaml"); `typeName`
// the native type's name in messages ("int32", "uint32", "int64_t", ...).
//
//   ConvertToSigned(result, input, name, minimum, maximum, typeName)   -> int64_t
//   ConvertToUnsigned(result, input, name, maximum, typeName)          -> uint64_t
//   ConvertToFloating(result, input, name, minimum, maximum, typeName) -> double
//   ConvertToBool(result, input, name)                                 -> bool
//   ConvertToEnumerator(result, input, name, enumeration)              -> int32_t
//   ConvertToText(result, input, name, registry)                       -> std::string
//   EnumeratorNameOf(registry, type, value)                            -> name or null
//
// Numbers in texts follow the C library's rules: leading white space and a
// sign are allowed; integers take "0x"/"0X" as hexadecimal and a leading "0"
// as octal; floating texts accept decimal and hexadecimal notation and the
// words for infinity and not-a-number. Anything left after the number is an
// incorrect format. An empty text is the number 0.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

class BindingRegistry;
struct BindingTypeInfo;

[[nodiscard]] std::int64_t ConvertToSigned(ValueResult& result, const Value& input,
                                           std::string_view name, std::int64_t minimum,
                                           std::int64_t maximum, std::string_view typeName);

[[nodiscard]] std::uint64_t ConvertToUnsigned(ValueResult& result, const Value& input,
                                              std::string_view name, std::uint64_t maximum,
                                              std::string_view typeName);

[[nodiscard]] double ConvertToFloating(ValueResult& result, const Value& input,
                                       std::string_view name, double minimum, double maximum,
                                       std::string_view typeName);

[[nodiscard]] bool ConvertToBool(ValueResult& result, const Value& input, std::string_view name);

// `enumeration` is the enumeration's registered record.
[[nodiscard]] std::int32_t ConvertToEnumerator(ValueResult& result, const Value& input,
                                               std::string_view name,
                                               const BindingTypeInfo& enumeration);

// An enum input becomes its enumerator's name, looked up in `registry` under
// the value's own type; without a registry it has no name.
[[nodiscard]] std::string ConvertToText(ValueResult& result, const Value& input,
                                        std::string_view name, const BindingRegistry* registry);

// The first enumerator in name order of `type` with `value`; null when the
// type is not registered or has no such enumerator.
[[nodiscard]] const char* EnumeratorNameOf(const BindingRegistry& registry, const TypeId& type,
                                           std::int32_t value) noexcept;

}  // namespace Zarn::Runtime
