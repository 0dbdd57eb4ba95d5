#include "runtime/binding/structure_conversion.h"

#include "runtime/binding/conversion_messages.h"
#include "runtime/binding/registry.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {

namespace Messages = ConversionMessages;

bool IsZeroOrEmpty(const Value& value) noexcept {
    switch (value.Kind()) {
        case ValueKind::Empty:
            return true;
        case ValueKind::Bool:
            return !value.GetBool();
        case ValueKind::Signed:
            return value.GetSigned() == 0;
        case ValueKind::Unsigned:
            return value.GetUnsigned() == 0;
        case ValueKind::Float:
            // Negative zero also compares equal and counts as zero; NaN does not, so it is kept.
            return value.GetFloat() == 0.0;
        case ValueKind::Enum:
            return value.GetEnum().value == 0;
        case ValueKind::String:
        case ValueKind::Blob:
        case ValueKind::Collection:
        case ValueKind::Structure:
            return value.Size() == 0;
    }
    // Reached only for a kind not listed above, which counts as having content.
    return false;
}

ValueResult StructureToValue(const BindingRegistry& registry, const void* native,
                             const BindingTypeInfo* type) {
    ValueResult result;
    // The output lies inside the result itself, so a failure and the converted tree share one
    // object.
    StructureToValue(registry, result, native, type, result.GetValue());
    return result;
}

void StructureToValue(const BindingRegistry& registry, ValueResult& result, const void* native,
                      const BindingTypeInfo* type, Value& output) {
    if (!result.Ok()) {
        return;
    }
    if (type == nullptr) {
        result.Fail(Messages::kUnregisteredToValue);
        return;
    }
    output.MakeStructure();
    const auto* base = static_cast<const unsigned char*>(native);
    for (const BindingFieldInfo& member : type->members) {
        if (member.converter == nullptr) {
            continue;
        }
        const void* location = base + member.offset;
        // Each member gets its own channel: failing `result` clears the tree
        // that `output` belongs to, so nothing may write there afterwards.
        ValueResult converted;
        // Converted aside first, so that the output gets the member only if there is something to
        // keep: an integer 0 is dropped, a 5 is moved in.
        if ((member.flags & kBindingFieldOmitEmpty) != 0) {
            member.converter->ToValue(registry, converted, location, converted.GetValue());
            if (converted.Ok() && !IsZeroOrEmpty(converted.GetValue())) {
                output.Member(member.name) = std::move(converted.GetValue());
            }
        } else {
            member.converter->ToValue(registry, converted, location, output.Member(member.name));
        }
        if (!converted.Ok()) {
            result.Fail(converted.ErrorText());
            return;
        }
    }
}

void ValueToStructure(const BindingRegistry& registry, ValueResult& result, const Value& input,
                      void* native, std::string_view name, const BindingTypeInfo* type) {
    if (!result.Ok()) {
        return;
    }
    if (type == nullptr) {
        result.Fail(FormatText(Messages::kUnregisteredFromValue, name));
        return;
    }
    if (input.Kind() != ValueKind::Structure) {
        result.Fail(FormatText(Messages::kNotAStructure, name, type->name));
        return;
    }
    auto* base = static_cast<unsigned char*>(native);
    for (const BindingFieldInfo& member : type->members) {
        if (!result.Ok()) {
            return;
        }
        const Value& field = input.FindMember(member.name);
        if (field.IsEmpty()) {
            if ((member.flags & kBindingFieldRequired) != 0) {
                result.Fail(
                    FormatText(Messages::kMissingRequiredField, name, type->name, member.name));
                return;
            }
            continue;
        }
        if (member.converter != nullptr) {
            member.converter->FromValue(registry, result, field, base + member.offset, member.name);
        }
    }
}

}  // namespace Zarn::Runtime
