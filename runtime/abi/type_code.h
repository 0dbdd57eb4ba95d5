#pragma once
// How the host description names the native type of a member, an argument or
// a return value. The codes travel in the description records, so their
// numbers are fixed.
#include <cstdint>

namespace Zarn::Runtime {

enum class BindingTypeCode : std::int32_t {
    None = 0,
    Bool = 1,
    Int8 = 2,
    UInt8 = 3,
    Int16 = 4,
    UInt16 = 5,
    Int32 = 6,
    UInt32 = 7,
    Int64 = 8,
    UInt64 = 9,
    Float = 10,
    Double = 11,
    String = 12,
    Object = 13,  // any Value
    Blob = 14,
    Vector = 15,
    Enum = 16,
    Struct = 17,
    Callback = 18,
    Map = 19,  // text keys
};

// Codes outside 1..19 read as None.
constexpr BindingTypeCode NormalizeTypeCode(BindingTypeCode code) noexcept {
    const auto raw = static_cast<std::int32_t>(code);
    return raw >= 1 && raw <= 19 ? code : BindingTypeCode::None;
}

}  // namespace Zarn::Runtime
