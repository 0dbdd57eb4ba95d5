#pragma once
// The type-checked message formatter.
//
// Templates mix numbered placeholders and printf-style conversions:
//   FormatText("Value %1 for '%2' of type %3 is out of range", 300, "x", "uint8")
//   FormatText("Error: %s at offset %u.", text, offset)
//   FormatText("%2$-8s|%1$05d", 42, "name")
// "%N" is argument N with its type's default conversion; "%N$..." is a full
// printf conversion for argument N; a conversion without a number takes
// the next argument. Every conversion letter is checked against the type of
// the argument it consumes and replaced by the type's default letter when it
// does not fit; a length modifier only decides how wide the value is printed,
// so no template can make the formatter read an argument as another type.
//
// Formatting stops, keeping what was written so far, at a reference past the
// last argument, at a "*" on an argument that is not an integer, and at a
// conversion longer than 59 characters. The letter n writes nothing.
// Output never exceeds capacity - 1 bytes and is always NUL-terminated.
//
// Accepted argument types: const char*, char arrays, std::string,
// std::string_view, char, int/unsigned (32-bit), long/unsigned long/long long/
// unsigned long long (by width), double, FormatArg, and name/value pairs from
// NameValue(name, value). Any other type is a compile-time error.
#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>

#include "runtime/support/format_value.h"

namespace Zarn::Runtime {

// Size of the stack buffer FormatText formats into; the text holds at most
// kFormatBufferSize - 1 bytes.
inline constexpr std::size_t kFormatBufferSize = 4096;

namespace FormatDetail {

std::size_t FormatValuesInto(char* buffer, std::size_t capacity, std::string_view tmpl,
                             const FormatValue* values, std::size_t count) noexcept;

template <typename T>
using AdapterFor = Adapter<std::remove_cvref_t<T>>;

}  // namespace FormatDetail

// A type the formatter has an argument adapter for.
template <typename T>
concept Formattable = requires(const T& value) {
    { FormatDetail::AdapterFor<T>::Make(value) } -> std::same_as<FormatDetail::FormatValue>;
};

// A name and a value printed as "name:value" (the value with its default
// conversion); the pair refers to both, so it must not outlive them.
template <typename T>
struct NamedValue {
    std::string_view name;
    const T& value;
};

template <typename T>
NamedValue<T> NameValue(std::string_view name, const T& value) {
    return NamedValue<T>{name, value};
}

template <Formattable... Args>
std::size_t FormatTextInto(char* buffer, std::size_t capacity, std::string_view tmpl,
                           const Args&... args) {
    const std::array<FormatDetail::FormatValue, sizeof...(Args)> values{
        FormatDetail::AdapterFor<Args>::Make(args)...};
    return FormatDetail::FormatValuesInto(buffer, capacity, tmpl, values.data(), values.size());
}

template <Formattable... Args>
std::string FormatText(std::string_view tmpl, const Args&... args) {
    char buffer[kFormatBufferSize];
    const std::size_t length = FormatTextInto(buffer, sizeof buffer, tmpl, args...);
    return std::string(buffer, length);
}

namespace FormatDetail {

template <Formattable T>
struct Adapter<NamedValue<T>> {
    static std::size_t Render(const void* object, char* out, std::size_t capacity) {
        const auto& pair = *static_cast<const NamedValue<T>*>(object);
        if (capacity == 0) {
            return 0;
        }
        std::size_t length = pair.name.size() < capacity - 1 ? pair.name.size() : capacity - 1;
        std::memcpy(out, pair.name.data(), length);
        if (length + 1 < capacity) {
            out[length++] = ':';
        }
        out[length] = '\0';
        return length + FormatTextInto(out + length, capacity - length, "%1", pair.value);
    }
    static FormatValue Make(const NamedValue<T>& value) {
        FormatValue v;
        v.type = ValueType::Custom;
        v.object = &value;
        v.render = &Render;
        return v;
    }
};

}  // namespace FormatDetail
}  // namespace Zarn::Runtime
