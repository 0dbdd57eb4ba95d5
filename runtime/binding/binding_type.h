#pragma once
// How the registry refers to the native type of a member, an argument or a
// return value.
#include <cstdint>

#include "runtime/abi/type_code.h"

namespace Zarn::Runtime {

struct BindingTypeInfo;

// For Enum and Struct `type` is the type itself; for Vector and Map it is the
// element's type when the element is an enum or a structure. A vector's or
// map's element is {elementCode, None, type}, so containers never nest.
struct BindingTypeRef {
    BindingTypeCode code = BindingTypeCode::None;
    BindingTypeCode elementCode = BindingTypeCode::None;
    const BindingTypeInfo* type = nullptr;

    bool IsNone() const noexcept { return code == BindingTypeCode::None; }
    BindingTypeRef Element() const noexcept { return {elementCode, BindingTypeCode::None, type}; }
};

}  // namespace Zarn::Runtime
