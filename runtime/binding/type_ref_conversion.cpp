#include "runtime/binding/type_ref_conversion.h"

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binding/native_conversion.h"

namespace Zarn::Runtime {

namespace Messages = ConversionMessages;

namespace {

void FailUnsupported(ValueResult& result, std::string_view name, BindingTypeCode code) {
    result.Fail(FormatText(Messages::kUnsupportedType, name, static_cast<std::int32_t>(code)));
}

// Calls `apply` with a typed null pointer of the scalar native type of
// `code`; false when the code has no scalar native type.
template <typename Apply>
bool WithScalarType(BindingTypeCode code, Apply&& apply) {
    switch (code) {
        case BindingTypeCode::Bool:
            apply(static_cast<bool*>(nullptr));
            return true;
        case BindingTypeCode::Int8:
            apply(static_cast<std::int8_t*>(nullptr));
            return true;
        case BindingTypeCode::UInt8:
            apply(static_cast<std::uint8_t*>(nullptr));
            return true;
        case BindingTypeCode::Int16:
            apply(static_cast<std::int16_t*>(nullptr));
            return true;
        case BindingTypeCode::UInt16:
            apply(static_cast<std::uint16_t*>(nullptr));
            return true;
        case BindingTypeCode::Int32:
            apply(static_cast<std::int32_t*>(nullptr));
            return true;
        case BindingTypeCode::UInt32:
            apply(static_cast<std::uint32_t*>(nullptr));
            return true;
        case BindingTypeCode::Int64:
            apply(static_cast<std::int64_t*>(nullptr));
            return true;
        case BindingTypeCode::UInt64:
            apply(static_cast<std::uint64_t*>(nullptr));
            return true;
        case BindingTypeCode::Float:
            apply(static_cast<float*>(nullptr));
            return true;
        case BindingTypeCode::Double:
            apply(static_cast<double*>(nullptr));
            return true;
        case BindingTypeCode::String:
            apply(static_cast<std::string*>(nullptr));
            return true;
        case BindingTypeCode::Object:
            apply(static_cast<Value*>(nullptr));
            return true;
        default:
            return false;
    }
}

// Enumerations by their registered width; the value itself is 32 bits.
std::int64_t ReadEnum(const void* native, std::uint32_t size) {
    switch (size) {
        case 1:
            return *static_cast<const std::int8_t*>(native);
        case 2:
            return *static_cast<const std::int16_t*>(native);
        case 8:
            return *static_cast<const std::int64_t*>(native);
        default:
            return *static_cast<const std::int32_t*>(native);
    }
}

void WriteEnum(void* native, std::uint32_t size, std::int32_t value) {
    switch (size) {
        case 1:
            *static_cast<std::int8_t*>(native) = static_cast<std::int8_t>(value);
            break;
        case 2:
            *static_cast<std::int16_t*>(native) = static_cast<std::int16_t>(value);
            break;
        case 8:
            *static_cast<std::int64_t*>(native) = value;
            break;
        default:
            *static_cast<std::int32_t*>(native) = value;
            break;
    }
}

bool HasEnumWidth(const BindingTypeInfo& type) {
    // ReadEnum and WriteEnum treat an unlisted size as four bytes, so callers check here first; a
    // registered size of 3 must fail instead of touching four bytes.
    return type.size == 1 || type.size == 2 || type.size == 4 || type.size == 8;
}

}  // namespace

void ConvertFromValue(const BindingRegistry& registry, ValueResult& result,
                      const BindingTypeRef& type, const Value& input, void* native,
                      std::string_view name) {
    if (!result.Ok()) {
        return;
    }
    const bool scalar = WithScalarType(type.code, [&]<typename T>(T*) {
        NativeFromValue(registry, result, input, *static_cast<T*>(native), name);
    });
    if (scalar) {
        return;
    }
    switch (type.code) {
        case BindingTypeCode::Enum: {
            if (type.type == nullptr) {
                result.Fail(FormatText(Messages::kUnregisteredEnumeration, name));
                return;
            }
            if (!HasEnumWidth(*type.type)) {
                FailUnsupported(result, name, type.code);
                return;
            }
            // A failed conversion is recorded in the result and nothing is written, which leaves
            // the native enumerator as it was.
            const std::int32_t value = ConvertToEnumerator(result, input, name, *type.type);
            if (result.Ok()) {
                WriteEnum(native, type.type->size, value);
            }
            return;
        }
        case BindingTypeCode::Struct:
            if (input.IsEmpty()) {
                result.Fail(FormatText(Messages::kRequired, name));
                return;
            }
            ValueToStructure(registry, result, input, native, name, type.type);
            return;
        case BindingTypeCode::Vector: {
            // `native` is cast to a vector of exactly the element type named by elementCode;
            // std::vector<T> instantiations are unrelated types, so a wrong element code would
            // misread the memory.
            const bool vectorOfScalars = WithScalarType(type.elementCode, [&]<typename T>(T*) {
                NativeFromValue(registry, result, input, *static_cast<std::vector<T>*>(native),
                                name);
            });
            if (vectorOfScalars) {
                return;
            }
            // The element type of an enumeration or structure vector is not known here, so the
            // converter recorded with the type does the cast and the loop.
            if (type.type != nullptr && type.type->vectorConverter != nullptr) {
                type.type->vectorConverter->FromValue(registry, result, input, native, name);
                return;
            }
            FailUnsupported(result, name, type.code);
            return;
        }
        default:
            FailUnsupported(result, name, type.code);
            return;
    }
}

void ConvertToValue(const BindingRegistry& registry, ValueResult& result,
                    const BindingTypeRef& type, const void* native, Value& output,
                    std::string_view name) {
    if (!result.Ok()) {
        return;
    }
    const bool scalar = WithScalarType(type.code, [&]<typename T>(T*) {
        NativeToValue(registry, result, *static_cast<const T*>(native), output);
    });
    if (scalar) {
        return;
    }
    switch (type.code) {
        case BindingTypeCode::Enum:
            if (type.type == nullptr || !HasEnumWidth(*type.type)) {
                FailUnsupported(result, name, type.code);
                return;
            }
            output.SetEnum(static_cast<std::int32_t>(ReadEnum(native, type.type->size)),
                           type.type->typeId);
            return;
        case BindingTypeCode::Struct:
            StructureToValue(registry, result, native, type.type, output);
            return;
        case BindingTypeCode::Vector: {
            const bool vectorOfScalars = WithScalarType(type.elementCode, [&]<typename T>(T*) {
                NativeToValue(registry, result, *static_cast<const std::vector<T>*>(native),
                              output);
            });
            if (vectorOfScalars) {
                return;
            }
            if (type.type != nullptr && type.type->vectorConverter != nullptr) {
                // The converter reports into a result of its own. `output` may be the value inside
                // `result`, as in the overload below, and failing `result` replaces that value, so
                // this is left until the converter has returned. The error text is a view into
                // `converted`, which outlives the call to Fail.
                ValueResult converted;
                type.type->vectorConverter->ToValue(registry, converted, native, output);
                if (!converted.Ok()) {
                    result.Fail(converted.ErrorText());
                }
                return;
            }
            FailUnsupported(result, name, type.code);
            return;
        }
        default:
            FailUnsupported(result, name, type.code);
            return;
    }
}

ValueResult ConvertToValue(const BindingRegistry& registry, const BindingTypeRef& type,
                           const void* native, std::string_view name) {
    ValueResult result;
    // The output is the result's own value, so a success carries the converted value and a failure
    // carries the error in its place.
    ConvertToValue(registry, result, type, native, result.GetValue(), name);
    return result;
}

}  // namespace Zarn::Runtime
