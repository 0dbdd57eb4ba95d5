#pragma once
// Typed registration of native structures and enumerations. A registration
// reads like the declaration it describes; offsets, binding types and
// converters come from the pointers to members:
//
//   RegisterEnum<Kind>(registry, "PrefixKind")
//       .Enumerator("Eula", Kind::Eula)
//       .Enumerator("TermsOfUse", Kind::TermsOfUse);
//   RegisterStruct<Record>(registry, "PrefixRecord")
//       .Member("id", &Record::id)
//       .Member("kind", &Record::kind, "What the record is")
//       .Member("note", &Record::note, {.flags = kBindingFieldOmitEmpty})
//       .Description("A record.")
//       .Tags({"$builtin"});
//
// The type is registered under TypeIdOf<T>() (give well-known ids through a
// TypeIdValue specialisation). Enumerations and structures used by members
// must be registered first. As with the registry's own builders, everything
// after the first registration of a name is skipped.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {

struct MemberOptions {
    std::string_view description{};
    std::uint32_t flags = 0;  // kBindingFieldOmitEmpty, kBindingFieldRequired
    BindingTypeRef exposedType{};
    bool optional = false;
};

// Offset of a member, from its pointer to member. The probe union is never
// constructed: only the address of the member is taken.
template <typename T, typename M>
std::uint32_t MemberOffset(M T::*member) noexcept {
    union Probe {
        Probe() {}
        ~Probe() {}
        T object;
    };
    Probe probe;
    const auto* base = reinterpret_cast<const unsigned char*>(std::addressof(probe.object));
    const auto* field =
        reinterpret_cast<const unsigned char*>(std::addressof(probe.object.*member));
    return static_cast<std::uint32_t>(field - base);
}

namespace NativeDetail {

template <typename T>
BindingTypeBuilder RegisterNative(BindingRegistry& registry, std::string_view name) {
    BindingTypeBuilder builder = registry.RegisterType(static_cast<std::uint32_t>(sizeof(T)), name,
                                                       TypeIdOf<T>(), std::is_enum_v<T>);
    if (builder.Created()) {
        BindingTypeInfo& type = builder.Type();
        type.vectorConverter = MakeNativeConverter<std::vector<T>>(&type);
    }
    return builder;
}

}  // namespace NativeDetail

template <typename Derived>
class TypeRegistrationBase {
public:
    BindingTypeBuilder& Builder() noexcept { return builder_; }
    bool Created() const noexcept { return builder_.Created(); }
    const BindingTypeInfo& Type() const noexcept { return builder_.Type(); }

    Derived& Description(std::string_view description) {
        builder_.SetDescription(description);
        return Self();
    }
    Derived& Tag(std::string_view tag) {
        builder_.AddTag(tag);
        return Self();
    }
    Derived& Tags(std::initializer_list<std::string_view> tags) {
        builder_.AddTags(tags);
        return Self();
    }
    Derived& Tags(std::span<const std::string> tags) {
        builder_.AddTags(tags);
        return Self();
    }

protected:
    explicit TypeRegistrationBase(BindingTypeBuilder builder) : builder_(builder) {}
    Derived& Self() { return static_cast<Derived&>(*this); }

    BindingTypeBuilder builder_;
};

template <typename T>
class StructRegistration : public TypeRegistrationBase<StructRegistration<T>> {
    static_assert(std::is_class_v<T> && !std::is_same_v<T, std::string> &&
                      !std::is_same_v<T, Value> && !NativeDetail::IsVector<T>::value,
                  "RegisterStruct takes a native structure");

public:
    StructRegistration(BindingRegistry& registry, std::string_view name)
        : TypeRegistrationBase<StructRegistration<T>>(
              NativeDetail::RegisterNative<T>(registry, name)) {}

    template <typename M>
    StructRegistration& Member(std::string_view name, M T::*member,
                               const MemberOptions& options = {}) {
        BindingTypeBuilder& builder = this->builder_;
        if (builder.Created()) {
            const BindingRegistry& registry = builder.Registry();
            builder.AddMember(name, options.description, MemberOffset(member),
                              BindingTypeRefOf<M>(registry), options.exposedType, options.flags,
                              MakeNativeConverter<M>(registry), options.optional);
        }
        return *this;
    }

    template <typename M>
    StructRegistration& Member(std::string_view name, M T::*member, std::string_view description) {
        return Member(name, member, MemberOptions{.description = description});
    }
};

template <typename E>
class EnumRegistration : public TypeRegistrationBase<EnumRegistration<E>> {
    static_assert(std::is_enum_v<E>, "RegisterEnum takes a native enumeration");

public:
    EnumRegistration(BindingRegistry& registry, std::string_view name)
        : TypeRegistrationBase<EnumRegistration<E>>(
              NativeDetail::RegisterNative<E>(registry, name)) {}

    EnumRegistration& Enumerator(std::string_view name, E value,
                                 std::string_view description = {}) {
        this->builder_.AddEnumerator(name, static_cast<std::int32_t>(value), description);
        return *this;
    }
};

template <typename T>
StructRegistration<T> RegisterStruct(BindingRegistry& registry, std::string_view name) {
    return StructRegistration<T>(registry, name);
}

template <typename E>
EnumRegistration<E> RegisterEnum(BindingRegistry& registry, std::string_view name) {
    return EnumRegistration<E>(registry, name);
}

}  // namespace Zarn::Runtime
