#pragma once
// Native structures <-> Value structures, driven by the members of the
// structure's registered record (registration order, each member through its
// own converter at its offset).
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

class BindingRegistry;
struct BindingTypeInfo;

// Fails without a type record. Members flagged kBindingFieldOmitEmpty are
// left out when they convert to a zero or empty value.
[[nodiscard]] ValueResult StructureToValue(const BindingRegistry& registry, const void* native,
                                           const BindingTypeInfo* type);
// The same into `output`, failures into `result`.
void StructureToValue(const BindingRegistry& registry, ValueResult& result, const void* native,
                      const BindingTypeInfo* type, Value& output);

// Members missing from `input` or empty there keep their native value,
// unless flagged kBindingFieldRequired; input members that match no
// registered member are ignored. After a failure the members converted so
// far hold their new values: callers discard the native object then.
void ValueToStructure(const BindingRegistry& registry, ValueResult& result, const Value& input,
                      void* native, std::string_view name, const BindingTypeInfo* type);

// True for what an omitted member would have produced: empty, false, 0,
// 0.0, enumerator 0, or a string, blob or container of size 0.
bool IsZeroOrEmpty(const Value& value) noexcept;

}  // namespace Zarn::Runtime
