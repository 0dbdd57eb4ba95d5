#pragma once
// One typed value kept by records that carry their arguments by name or by
// position (error records, named templates). The kind codes follow the value
// kinds of the dynamic value model so a field converts to a value directly.
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace Zarn::Runtime {

enum class FormatArgKind : std::uint8_t {
    None = 0,
    Bool = 1,
    Signed = 2,    // 64-bit
    Unsigned = 3,  // 64-bit
    Float = 4,     // double
    String = 5,    // in `text`
};

struct FormatArg {
    FormatArgKind kind = FormatArgKind::None;
    std::string text;
    // Eight bytes; which member is meaningful follows `kind` (a bool is 0 or 1 in `u`).
    union Number {
        std::int64_t i;
        std::uint64_t u;
        double d;
    } number{0};

    FormatArg() = default;
    FormatArg(bool value) : kind(FormatArgKind::Bool) { number.u = value ? 1 : 0; }  // NOLINT
    template <typename T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
        FormatArg(T value) {  // NOLINT(google-explicit-constructor)
        if constexpr (std::is_signed_v<T>) {
            kind = FormatArgKind::Signed;
            number.i = static_cast<std::int64_t>(value);
        } else {
            kind = FormatArgKind::Unsigned;
            number.u = static_cast<std::uint64_t>(value);
        }
    }
    FormatArg(double value) : kind(FormatArgKind::Float) { number.d = value; }  // NOLINT
    FormatArg(const char* value)                                                // NOLINT
        : kind(FormatArgKind::String), text(value == nullptr ? "" : value) {}
    FormatArg(std::string value) : kind(FormatArgKind::String), text(std::move(value)) {}  // NOLINT
    FormatArg(std::string_view value) : kind(FormatArgKind::String), text(value) {}        // NOLINT

    static FormatArg MakeBool(bool value) { return FormatArg(value); }
    static FormatArg MakeSigned(std::int64_t value) { return FormatArg(value); }
    static FormatArg MakeUnsigned(std::uint64_t value) { return FormatArg(value); }
    static FormatArg MakeFloat(double value) { return FormatArg(value); }
    static FormatArg MakeString(std::string_view value) { return FormatArg(value); }

    bool BoolValue() const { return number.u != 0; }
    std::int64_t SignedValue() const { return number.i; }
    std::uint64_t UnsignedValue() const { return number.u; }
    double FloatValue() const { return number.d; }

    bool operator==(const FormatArg& other) const {
        return kind == other.kind && text == other.text && number.u == other.number.u;
    }
};

}  // namespace Zarn::Runtime
