#pragma once
// Conversion of raw native memory whose type is known only by its
// BindingTypeRef, as the dispatch code has it for function arguments. The
// memory must hold the native type that the code stands for:
//
//   Bool bool; Int8..UInt64 the fixed-width integers; Float float; Double
//   double; String std::string; Object Value; Enum an integer of the
//   enumeration's registered size (1, 2, 4 or 8 bytes); Struct the
//   registered structure; Vector a std::vector of the element's native type
//   (of an enumeration or structure only when that type was registered
//   through native_registration.h, which records how to convert its vectors).
//
// Codes without a native form here (blob, callback, map, none) fail with a
// message naming the code. A structure converted this way must be given a
// value, as an argument must.
#include <string_view>

#include "runtime/binding/binding_type.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime {

class BindingRegistry;

void ConvertFromValue(const BindingRegistry& registry, ValueResult& result,
                      const BindingTypeRef& type, const Value& input, void* native,
                      std::string_view name);

void ConvertToValue(const BindingRegistry& registry, ValueResult& result,
                    const BindingTypeRef& type, const void* native, Value& output,
                    std::string_view name = {});

[[nodiscard]] ValueResult ConvertToValue(const BindingRegistry& registry,
                                         const BindingTypeRef& type, const void* native,
                                         std::string_view name = {});

}  // namespace Zarn::Runtime
