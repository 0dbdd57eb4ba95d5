#pragma once
// Type ids: one immutable record per native type, created on first use and
// never freed. The id is fixed when the program is built: a type that must
// keep a well-known id (the host and other plug-ins see it) specialises
// `TypeIdValue`; every other type gets the FNV-1a hash of the compiler's own
// spelling of the type, which is the same in every build with one compiler.
//
//   template <> struct Zarn::Runtime::TypeIdValue<MyStruct> : TypeIdConstant<0x12345678> {};
//   const TypeId& id = TypeIdOf<MyStruct>();
//
// Hashes cannot promise uniqueness on their own, so the ids of every type the
// runtime knows are checked against each other and the well-known ids by a test.
// Types in unnamed namespaces are spelled alike in every file: two such types
// of the same name in different files would share an id, so types that meet
// in one registry need distinct names or given ids.
#include <cstdint>
#include <string_view>
#include <type_traits>

namespace Zarn::Runtime {

// Compared by id; records are referred to by address, never copied around.
struct TypeId {
    std::uint32_t id;

    friend constexpr bool operator==(const TypeId&, const TypeId&) noexcept = default;
};

inline constexpr std::uint32_t kVoidTypeIdValue = 0x1BE7EF8E;

namespace Detail {

constexpr std::uint32_t Fnv1a32(std::string_view text) noexcept {
    std::uint32_t hash = 2166136261u;
    for (char c : text) {
        hash ^= static_cast<std::uint8_t>(c);
        hash *= 16777619u;
    }
    return hash;
}

// The function's own signature spells T out, so its hash differs per type.
template <typename T>
constexpr std::uint32_t TypeNameHash() noexcept {
    return Fnv1a32(__PRETTY_FUNCTION__);
}

}  // namespace Detail

template <std::uint32_t Id>
struct TypeIdConstant {
    static constexpr std::uint32_t value = Id;
};

// Specialise for types with a well-known id.
template <typename T>
struct TypeIdValue : TypeIdConstant<Detail::TypeNameHash<T>()> {};

template <>
struct TypeIdValue<void> : TypeIdConstant<kVoidTypeIdValue> {};

template <typename T>
inline constexpr std::uint32_t kTypeIdValueOf = TypeIdValue<std::remove_cv_t<T>>::value;

namespace Detail {

template <typename Bare>
const TypeId& TypeIdRecord() noexcept {
    static_assert(std::is_void_v<Bare> || kTypeIdValueOf<Bare> != kVoidTypeIdValue,
                  "a native type must not take the void type's id");
    static const TypeId record{kTypeIdValueOf<Bare>};
    return record;
}

}  // namespace Detail

// One record per type: qualifiers and references do not make another.
template <typename T>
const TypeId& TypeIdOf() noexcept {
    return Detail::TypeIdRecord<std::remove_cvref_t<T>>();
}

inline const TypeId& VoidTypeId() noexcept {
    return TypeIdOf<void>();
}

}  // namespace Zarn::Runtime
