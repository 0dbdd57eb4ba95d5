#pragma once
// Argument adapters of the formatter. Every argument type is bound to its
// adapter at compile time; a type without one fails to compile instead of
// being printed through a guessed conversion.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/support/format_arg.h"

namespace Zarn::Runtime::FormatDetail {

enum class ValueType : std::uint8_t { Text, Int32, UInt32, Char, Int64, UInt64, Double, Custom };

// Writes the text of a value that has no printf conversion of its own
// (at most capacity - 1 bytes, NUL-terminated); returns the bytes written.
using RenderFunction = std::size_t (*)(const void* object, char* out, std::size_t capacity);

struct FormatValue {
    ValueType type = ValueType::Text;
    union {
        const char* text;
        std::int32_t i32;
        std::uint32_t u32;
        std::int64_t i64;
        std::uint64_t u64;
        double d;
        const void* object;
    };
    std::size_t length = 0;           // Text
    RenderFunction render = nullptr;  // Custom

    FormatValue() : text("") {}
};

inline FormatValue TextValue(const char* text, std::size_t length) {
    FormatValue v;
    v.type = ValueType::Text;
    v.text = text;
    v.length = length;
    return v;
}
inline FormatValue TextValue(const char* text) {
    return text == nullptr ? TextValue("(null)", 6) : TextValue(text, std::strlen(text));
}
inline FormatValue SignedValue(std::int64_t value, bool wide) {
    FormatValue v;
    if (wide) {
        v.type = ValueType::Int64;
        v.i64 = value;
    } else {
        v.type = ValueType::Int32;
        v.i32 = static_cast<std::int32_t>(value);
    }
    return v;
}
inline FormatValue UnsignedValue(std::uint64_t value, bool wide) {
    FormatValue v;
    if (wide) {
        v.type = ValueType::UInt64;
        v.u64 = value;
    } else {
        v.type = ValueType::UInt32;
        v.u32 = static_cast<std::uint32_t>(value);
    }
    return v;
}

FormatValue ArgValue(const FormatArg& arg);

// Declared only: a type without a specialisation has no adapter and cannot
// be formatted.
template <typename T>
struct Adapter;

template <>
struct Adapter<const char*> {
    static FormatValue Make(const char* value) { return TextValue(value); }
};
template <>
struct Adapter<char*> {
    static FormatValue Make(const char* value) { return TextValue(value); }
};
template <std::size_t N>
struct Adapter<char[N]> {
    static FormatValue Make(const char (&value)[N]) { return TextValue(value, strnlen(value, N)); }
};
template <>
struct Adapter<std::string> {
    static FormatValue Make(const std::string& value) {
        return TextValue(value.data(), value.size());
    }
};
template <>
struct Adapter<std::string_view> {
    static FormatValue Make(std::string_view value) {
        return TextValue(value.data(), value.size());
    }
};
template <>
struct Adapter<char> {
    static FormatValue Make(char value) {
        FormatValue v;
        v.type = ValueType::Char;
        // Promoted with its sign, as a char argument of the C formatter is.
        v.i32 = value;  // NOLINT(bugprone-signed-char-misuse)
        return v;
    }
};
template <>
struct Adapter<double> {
    static FormatValue Make(double value) {
        FormatValue v;
        v.type = ValueType::Double;
        v.d = value;
        return v;
    }
};

// Integers are mapped by width, so long and long long land on the 32- or
// 64-bit adapter that matches them on the platform being built.
template <typename T>
struct IntegerAdapter {
    static FormatValue Make(T value) {
        if constexpr (std::is_signed_v<T>) {
            return SignedValue(static_cast<std::int64_t>(value), sizeof(T) == 8);
        } else {
            return UnsignedValue(static_cast<std::uint64_t>(value), sizeof(T) == 8);
        }
    }
};
template <>
struct Adapter<int> : IntegerAdapter<int> {};
template <>
struct Adapter<unsigned int> : IntegerAdapter<unsigned int> {};
template <>
struct Adapter<long> : IntegerAdapter<long> {};
template <>
struct Adapter<unsigned long> : IntegerAdapter<unsigned long> {};
template <>
struct Adapter<long long> : IntegerAdapter<long long> {};
template <>
struct Adapter<unsigned long long> : IntegerAdapter<unsigned long long> {};

template <>
struct Adapter<FormatArg> {
    static FormatValue Make(const FormatArg& value) { return ArgValue(value); }
};

}  // namespace Zarn::Runtime::FormatDetail
