#pragma once
// Typed native <-> Value conversion for every native type a member, an
// argument or a payload may have:
//
//   bool, signed and unsigned integers of 8, 16, 32 and 64 bits, float,
//   double, std::string, Value, registered enumerations, registered
//   structures, and std::vector of any of these.
//
// Entry points for runtime and plug-in code:
//
//   ValueResult ToValue(registry, const T& native);
//   ValueResult FromValue(registry, const Value& input, T& native, name);
//   void FromValue(registry, ValueResult& result, const Value& input, T& native, name);
//
// Enumerations and structures are found in the registry by TypeIdOf<T>(), so
// they must have been registered under that id (see native_registration.h).
// A structure or vector converted on its own must be given a value: an empty
// input fails with "A value for '%1' is required.".
#include <concepts>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/binding/binding_type.h"
#include "runtime/binding/conversion_messages.h"
#include "runtime/binding/conversion_rules.h"
#include "runtime/binding/converter.h"
#include "runtime/binding/registry.h"
#include "runtime/binding/structure_conversion.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {

namespace NativeDetail {

// The specialisation below matches a vector with any allocator, but not a const-qualified vector
// type. T is therefore expected without qualifiers, as the function templates here deduce it.
template <typename T>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {};

template <typename T>
inline constexpr bool kIsInteger =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

// Accepts any class not handled elsewhere. Whether it was registered shows only at run time, when
// RegisteredTypeOf looks it up.
template <typename T>
inline constexpr bool kIsStruct = std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                                  !std::is_same_v<T, Value> && !IsVector<T>::value;

// Integers are classified by size and signedness rather than by type name, so long becomes Int32
// where it has 4 bytes and Int64 where it has 8.
template <typename T>
constexpr BindingTypeCode ScalarCodeOf() {
    if constexpr (std::is_same_v<T, bool>) {
        return BindingTypeCode::Bool;
    } else if constexpr (kIsInteger<T>) {
        constexpr bool isSigned = std::is_signed_v<T>;
        if constexpr (sizeof(T) == 1) {
            return isSigned ? BindingTypeCode::Int8 : BindingTypeCode::UInt8;
        } else if constexpr (sizeof(T) == 2) {
            return isSigned ? BindingTypeCode::Int16 : BindingTypeCode::UInt16;
        } else if constexpr (sizeof(T) == 4) {
            return isSigned ? BindingTypeCode::Int32 : BindingTypeCode::UInt32;
        } else {
            // Without this check a wider extension integer would fall into the 64-bit case and be
            // cut down.
            static_assert(sizeof(T) == 8, "integers of 8 to 64 bits only");
            return isSigned ? BindingTypeCode::Int64 : BindingTypeCode::UInt64;
        }
    } else if constexpr (std::is_same_v<T, float>) {
        return BindingTypeCode::Float;
    } else if constexpr (std::is_same_v<T, double>) {
        return BindingTypeCode::Double;
    } else if constexpr (std::is_same_v<T, std::string>) {
        return BindingTypeCode::String;
    } else if constexpr (std::is_same_v<T, Value>) {
        return BindingTypeCode::Object;
    } else if constexpr (std::is_enum_v<T>) {
        return BindingTypeCode::Enum;
    } else {
        // Depends on T, so it fires only when an unsupported type, such as a pointer, is actually
        // used.
        static_assert(kIsStruct<T>, "no binding type for this native type");
        return BindingTypeCode::Struct;
    }
}

// The native type's name in conversion messages.
template <typename T>
constexpr std::string_view NumberTypeName() {
    constexpr BindingTypeCode code = ScalarCodeOf<T>();
    switch (code) {
        case BindingTypeCode::Int8:
            return "int8";
        case BindingTypeCode::UInt8:
            return "uint8";
        case BindingTypeCode::Int16:
            return "int16";
        case BindingTypeCode::UInt16:
            return "uint16";
        case BindingTypeCode::Int32:
            return "int32";
        case BindingTypeCode::UInt32:
            return "uint32";
        case BindingTypeCode::Int64:
            return "int64";
        case BindingTypeCode::UInt64:
            return "uint64";
        case BindingTypeCode::Float:
            return "float";
        case BindingTypeCode::Double:
            return "double";
        default:
            return "";
    }
}

// A type that is not a vector is its own element. This lets RegisteredTypeOf treat T and
// std::vector<T> alike: both lead to the record of T.
template <typename T>
struct ElementOf {
    using type = T;
};
template <typename E, typename A>
struct ElementOf<std::vector<E, A>> {
    using type = E;
};

}  // namespace NativeDetail

// The binding code of a native type, and for vectors the element's.
template <typename T>
constexpr BindingTypeCode BindingTypeCodeOf() {
    if constexpr (NativeDetail::IsVector<T>::value) {
        using Element = typename NativeDetail::ElementOf<T>::type;
        // A BindingTypeRef has room for one element code only, so a vector of vectors could not be
        // described.
        static_assert(!NativeDetail::IsVector<Element>::value, "vectors do not nest");
        return BindingTypeCode::Vector;
    } else {
        return NativeDetail::ScalarCodeOf<T>();
    }
}

// The registered record of an enumeration or structure type, or of a
// vector's element type; null for the other types or when not registered.
template <typename T>
const BindingTypeInfo* RegisteredTypeOf(const BindingRegistry& registry) noexcept {
    using Element = typename NativeDetail::ElementOf<T>::type;
    // Decided at compile time, so TypeIdOf is not instantiated for numbers, strings or Value.
    if constexpr (std::is_enum_v<Element> || NativeDetail::kIsStruct<Element>) {
        return registry.FindType(TypeIdOf<Element>());
    } else {
        return nullptr;
    }
}

// Builds the code, the element code and the record. A std::vector of a registered enumeration
// gives Vector, Enum and the enumeration's record; a std::int32_t gives Int32, None and null.
template <typename T>
BindingTypeRef BindingTypeRefOf(const BindingRegistry& registry) noexcept {
    if constexpr (NativeDetail::IsVector<T>::value) {
        using Element = typename NativeDetail::ElementOf<T>::type;
        return {BindingTypeCode::Vector, BindingTypeCodeOf<Element>(),
                RegisteredTypeOf<T>(registry)};
    } else {
        return {BindingTypeCodeOf<T>(), BindingTypeCode::None, RegisteredTypeOf<T>(registry)};
    }
}

// `type` is the record of an enumeration or structure (for vectors, of the
// element); when null it is looked up by TypeIdOf.
template <typename T>
void NativeFromValue(const BindingRegistry& registry, ValueResult& result, const Value& input,
                     T& native, std::string_view name, const BindingTypeInfo* type = nullptr);

// Both functions are declared ahead of the vector helpers because the two groups call each other.
// The default for `type` belongs to these declarations and must not be repeated in the
// definitions.
template <typename T>
void NativeToValue(const BindingRegistry& registry, ValueResult& result, const T& native,
                   Value& output, const BindingTypeInfo* type = nullptr);

namespace NativeDetail {

// A record passed in saves the registry lookup. The result is still null when none was passed and
// the type is not registered, so callers must allow for that.
template <typename T>
const BindingTypeInfo* ResolveType(const BindingRegistry& registry, const BindingTypeInfo* type) {
    return type != nullptr ? type : RegisteredTypeOf<T>(registry);
}

// Unlike the scalar conversions, this replaces the target from the start: a failure leaves the
// vector emptied or partly filled. Errors carry the name of the vector, not the index of the
// element.
template <typename E, typename A>
void VectorFromValue(const BindingRegistry& registry, ValueResult& result, const Value& input,
                     std::vector<E, A>& native, std::string_view name,
                     const BindingTypeInfo* type) {
    native.clear();
    if (!result.Ok()) {
        return;
    }
    if (input.Kind() != ValueKind::Collection) {
        result.Fail(FormatText(ConversionMessages::kNotACollection, name));
        return;
    }
    // Since the vector was just cleared, every element starts value-initialised. Elements skipped
    // or not reached below keep that state.
    native.resize(input.Size());
    // Resolved once here so that a registered element type is not looked up again for each
    // element.
    type = ResolveType<E>(registry, type);
    const std::span<const Value> elements = input.Elements();
    // Stops at the first failing element; the vector keeps the full input size, with defaults
    // after that point.
    for (std::size_t i = 0; i < elements.size() && result.Ok(); ++i) {
        // An empty element is no error and keeps its default: a collection of 1, empty and 3 read
        // into a std::vector<std::int32_t> gives 1, 0, 3.
        if (elements[i].IsEmpty()) {
            continue;
        }
        // std::vector<bool> packs its bits and returns a proxy object, which cannot bind to the
        // bool& that NativeFromValue takes. A local bool stands in and is copied back.
        if constexpr (std::is_same_v<E, bool>) {
            bool element = false;
            NativeFromValue(registry, result, elements[i], element, name, type);
            native[i] = element;
        } else {
            NativeFromValue(registry, result, elements[i], native[i], name, type);
        }
    }
}

// Writes the elements in order and stops at the first one that fails, passing only its error text
// on to the caller's result.
template <typename E, typename A>
void VectorToValue(const BindingRegistry& registry, ValueResult& result,
                   const std::vector<E, A>& native, Value& output, const BindingTypeInfo* type) {
    if (!result.Ok()) {
        return;
    }
    output.MakeCollection();
    output.Reserve(native.size());
    type = ResolveType<E>(registry, type);
    for (std::size_t i = 0; i < native.size(); ++i) {
        // As for structure members: a failure must not clear the tree that
        // is being written.
        ValueResult converted;
        if constexpr (std::is_same_v<E, bool>) {
            // The named bool makes T deduce as bool, whatever type the library's operator[]
            // returns here.
            const bool element = native[i];
            NativeToValue(registry, converted, element, output.Element(i), type);
        } else {
            NativeToValue(registry, converted, native[i], output.Element(i), type);
        }
        if (!converted.Ok()) {
            result.Fail(converted.ErrorText());
            return;
        }
    }
}

}  // namespace NativeDetail

// The branch is picked at compile time. `type` matters only to enumerations, structures and
// vectors, and the other branches ignore it.
template <typename T>
void NativeFromValue(const BindingRegistry& registry, ValueResult& result, const Value& input,
                     T& native, std::string_view name, const BindingTypeInfo* type) {
    if (!result.Ok()) {
        return;
    }
    // Scalars are written only when they converted: a failure leaves the
    // native object as it was.
    if constexpr (std::is_same_v<T, bool>) {
        const bool value = ConvertToBool(result, input, name);
        if (result.Ok()) {
            native = value;
        }
    } else if constexpr (NativeDetail::kIsInteger<T>) {
        constexpr std::string_view typeName = NativeDetail::NumberTypeName<T>();
        if constexpr (std::is_signed_v<T>) {
            // The limits of T go along, for example -128 and 127 for int8. The narrowing cast
            // below relies on the returned value lying between them.
            const std::int64_t value =
                ConvertToSigned(result, input, name, std::numeric_limits<T>::min(),
                                std::numeric_limits<T>::max(), typeName);
            if (result.Ok()) {
                native = static_cast<T>(value);
            }
        } else {
            // Only an upper limit is passed, because an unsigned result cannot lie below zero.
            const std::uint64_t value =
                ConvertToUnsigned(result, input, name, std::numeric_limits<T>::max(), typeName);
            if (result.Ok()) {
                native = static_cast<T>(value);
            }
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        // is_floating_point_v also accepts long double, which has no binding code.
        static_assert(!std::is_same_v<T, long double>, "no binding type for long double");
        constexpr std::string_view typeName = NativeDetail::NumberTypeName<T>();
        // The lower limit is lowest(), not min(): for floating-point types min() is the smallest
        // positive normal number, which would shut out zero and negative values.
        const double value =
            ConvertToFloating(result, input, name, std::numeric_limits<T>::lowest(),
                              std::numeric_limits<T>::max(), typeName);
        if (result.Ok()) {
            native = static_cast<T>(value);
        }
    } else if constexpr (std::is_same_v<T, std::string>) {
        std::string value = ConvertToText(result, input, name, &registry);
        if (result.Ok()) {
            native = std::move(value);
        }
    } else if constexpr (std::is_same_v<T, Value>) {
        // When both are the same object, clearing the target would wipe the input before it was
        // copied.
        if (&native != &input) {
            native.Clear();
            native = input;
        }
    } else if constexpr (std::is_enum_v<T>) {
        type = NativeDetail::ResolveType<T>(registry, type);
        // Reading an enumeration needs its record, since ConvertToEnumerator works from it.
        // Writing one in NativeToValue does not.
        if (type == nullptr) {
            result.Fail(FormatText(ConversionMessages::kUnregisteredEnumeration, name));
            return;
        }
        const std::int32_t value = ConvertToEnumerator(result, input, name, *type);
        if (result.Ok()) {
            native = static_cast<T>(value);
        }
    } else if constexpr (NativeDetail::IsVector<T>::value) {
        NativeDetail::VectorFromValue(registry, result, input, native, name, type);
    } else {
        static_assert(NativeDetail::kIsStruct<T>, "no binding type for this native type");
        // The structure is passed as a bare address, so its type is known from here on only
        // through the record. A `type` given by the caller must therefore describe T itself.
        ValueToStructure(registry, result, input, &native, name,
                         NativeDetail::ResolveType<T>(registry, type));
    }
}

// Only the vector and structure branches pass `result` on; the others write `output` directly and
// cannot report a failure.
template <typename T>
void NativeToValue(const BindingRegistry& registry, ValueResult& result, const T& native,
                   Value& output, const BindingTypeInfo* type) {
    if (!result.Ok()) {
        return;
    }
    if constexpr (std::is_same_v<T, bool>) {
        output.SetBool(native);
    } else if constexpr (NativeDetail::kIsInteger<T>) {
        // Integers are widened to 64 bits with their signedness kept, so an int8 of -5 is stored
        // as the signed value -5.
        if constexpr (std::is_signed_v<T>) {
            output.SetSigned(static_cast<std::int64_t>(native));
        } else {
            output.SetUnsigned(static_cast<std::uint64_t>(native));
        }
    } else if constexpr (std::is_floating_point_v<T>) {
        output.SetFloat(static_cast<double>(native));
    } else if constexpr (std::is_same_v<T, std::string>) {
        // The length is passed explicitly instead of relying on a terminator.
        output.SetString(native.data(), native.size());
    } else if constexpr (std::is_same_v<T, Value>) {
        output = native;
    } else if constexpr (std::is_enum_v<T>) {
        // An enumeration that was never registered still converts in this direction, tagged with
        // the id from TypeIdOf.
        type = NativeDetail::ResolveType<T>(registry, type);
        output.SetEnum(static_cast<std::int32_t>(native),
                       type != nullptr ? type->typeId : &TypeIdOf<T>());
    } else if constexpr (NativeDetail::IsVector<T>::value) {
        NativeDetail::VectorToValue(registry, result, native, output, type);
    } else {
        static_assert(NativeDetail::kIsStruct<T>, "no binding type for this native type");
        StructureToValue(registry, result, &native, NativeDetail::ResolveType<T>(registry, type),
                         output);
    }
}

// The member converter for native type T, bound to `type` (see above).
template <typename T>
class NativeConverter final : public BindingConverter {
public:
    // `type` may be null; the record is then looked up at each conversion. For a vector it is the
    // record of the element.
    explicit NativeConverter(const BindingTypeInfo* type) noexcept : type_(type) {}

    // The cast is unchecked: `native` must point to a live T, the type this converter was created
    // for.
    void FromValue(const BindingRegistry& registry, ValueResult& result, const Value& input,
                   void* native, std::string_view name) const override {
        NativeFromValue(registry, result, input, *static_cast<T*>(native), name, type_);
    }
    void ToValue(const BindingRegistry& registry, ValueResult& result, const void* native,
                 Value& output) const override {
        NativeToValue(registry, result, *static_cast<const T*>(native), output, type_);
    }
    // Requires an instance created with new, as MakeNativeConverter does. The object must not be
    // touched afterwards.
    void Destroy() noexcept override { delete this; }

private:
    // Private, so that an instance cannot live on the stack or be deleted from outside; Destroy is
    // the way to end it.
    ~NativeConverter() = default;

    // Not owned; the record must outlive the converter.
    const BindingTypeInfo* type_;
};

// Takes the record directly. RegisterNative uses this form to bind a type's vector converter to
// the record it has just created.
template <typename T>
BindingConverterPtr MakeNativeConverter(const BindingTypeInfo* type) {
    return BindingConverterPtr(new NativeConverter<T>(type));
}

// Looks the record up now. If the type is not registered yet, the converter holds null and tries
// again at each conversion.
template <typename T>
BindingConverterPtr MakeNativeConverter(const BindingRegistry& registry) {
    return MakeNativeConverter<T>(RegisteredTypeOf<T>(registry));
}

// ---- Entry points ----

template <typename T>
void FromValue(const BindingRegistry& registry, ValueResult& result, const Value& input, T& native,
               std::string_view name) {
    if (!result.Ok()) {
        return;
    }
    if constexpr (NativeDetail::kIsStruct<T>) {
        if (input.IsEmpty()) {
            result.Fail(FormatText(ConversionMessages::kRequired, name));
            return;
        }
    }
    NativeFromValue(registry, result, input, native, name);
}

// Starts from a fresh result, so a failure reported here comes from this conversion alone.
template <typename T>
[[nodiscard]] ValueResult FromValue(const BindingRegistry& registry, const Value& input, T& native,
                                    std::string_view name) {
    ValueResult result;
    FromValue(registry, result, input, native, name);
    return result;
}

// The converted tree is built inside the returned result and is read through its GetValue().
template <typename T>
[[nodiscard]] ValueResult ToValue(const BindingRegistry& registry, const T& native) {
    ValueResult result;
    if constexpr (NativeDetail::kIsStruct<T>) {
        StructureToValue(registry, result, &native, RegisteredTypeOf<T>(registry),
                         result.GetValue());
    } else {
        // Only structures can fail, and they write through their own
        // channels, so the result's own value can be the output here.
        NativeToValue(registry, result, native, result.GetValue());
    }
    return result;
}

}  // namespace Zarn::Runtime
