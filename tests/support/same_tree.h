#pragma once
// Structural equality of two value trees: the same kinds, sizes, scalars,
// elements in order and members by name.
#include "runtime/binding/value.h"

namespace Zarn::Runtime {

inline bool SameTree(const Value& a, const Value& b) {
    if (a.Kind() != b.Kind() || a.Size() != b.Size()) {
        return false;
    }
    switch (a.Kind()) {
        case ValueKind::String:
            return a.GetString() == b.GetString();
        case ValueKind::Signed:
            return a.GetSigned() == b.GetSigned();
        case ValueKind::Unsigned:
            return a.GetUnsigned() == b.GetUnsigned();
        case ValueKind::Float:
            return a.GetFloat() == b.GetFloat();
        case ValueKind::Bool:
            return a.GetBool() == b.GetBool();
        case ValueKind::Blob:
            return *a.GetBlob() == *b.GetBlob();
        case ValueKind::Enum:
            return a.GetEnum().value == b.GetEnum().value;
        case ValueKind::Collection:
            for (std::size_t i = 0; i < a.Size(); ++i) {
                if (!SameTree(a.GetElement(i), b.GetElement(i))) {
                    return false;
                }
            }
            return true;
        case ValueKind::Structure:
            for (const Value::MemberView member : a.Members()) {
                if (!b.HasMember(member.name) ||
                    !SameTree(member.value, b.FindMember(member.name))) {
                    return false;
                }
            }
            return true;
        default:
            return true;
    }
}

}  // namespace Zarn::Runtime
