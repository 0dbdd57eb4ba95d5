#pragma once
// The per-plug-in registry of native structures and enumerations (with the
// offsets and converters of their members), invocable functions and events.
// It drives native <-> Value conversion and is described to the host once
// registration is over.
//
// The four maps share one mutex, held only for the map operation itself;
// records are created and filled outside it and never move once created, so
// pointers handed out stay valid until the record is removed or the registry
// is reset. Registration and reset must not overlap requests.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "runtime/binding/binding_type.h"
#include "runtime/binding/converter.h"
#include "runtime/binding/host_description.h"
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/type_id.h"
#include "runtime/platform/lock.h"

namespace Zarn::Runtime {

class BindingRegistry;
struct BindingTypeInfo;
struct BindingFunctionInfo;

// Member flags.
inline constexpr std::uint32_t kBindingFieldOmitEmpty =
    1u << 0;  // left out of a Value when zero/empty
inline constexpr std::uint32_t kBindingFieldRequired = 1u << 1;  // must be present in a Value

struct BindingEnumValueInfo {
    std::int32_t value = 0;
    std::string name;
    std::string description;
    const BindingTypeInfo* owner = nullptr;
};

struct BindingFieldInfo {
    std::string name;
    std::string description;
    std::uint32_t offset = 0;
    BindingTypeRef type;
    // Replaces `type` in the host description when its code is not None.
    BindingTypeRef exposedType;
    std::uint32_t flags = 0;
    BindingConverterPtr converter;
    const BindingTypeInfo* owner = nullptr;
    bool optional = false;
};

struct BindingTypeInfo {
    std::uint32_t size = 0;
    bool isEnum = false;
    std::string name;
    std::uint32_t id = 0;
    const TypeId* typeId = nullptr;
    std::string nameSpace;
    std::string description;
    std::vector<std::string> tags;
    std::vector<BindingFieldInfo> members;  // registration order
    // Ordered by the unsigned bytes of the names.
    std::map<std::string, BindingEnumValueInfo, std::less<>> enumerators;
    BindingRegistry* owner = nullptr;
    // Converts a std::vector of this type for code that knows only the
    // record (arguments converted by their BindingTypeRef). Set by the typed
    // registration (native_registration.h), null otherwise.
    BindingConverterPtr vectorConverter;

    // The first enumerator in name order holding `value`, or null.
    const BindingEnumValueInfo* FindEnumerator(std::int32_t value) const noexcept;
    const BindingEnumValueInfo* FindEnumerator(std::string_view name) const noexcept;
};

struct BindingArgumentInfo {
    std::string name;
    std::string description;
    bool optional = false;
    BindingTypeRef type;
    BindingTypeRef exposedType;
    const BindingFunctionInfo* owner = nullptr;
};

struct BindingFunctionInfo {
    std::string name;
    std::vector<BindingArgumentInfo> arguments;
    BindingTypeRef returnType;
    BindingTypeRef exposedReturnType;
    std::string nameSpace;
    std::string description;
    std::string help;
    bool threadSafe = false;
    bool async = false;
    std::vector<std::string> tags;
    BindingRegistry* owner = nullptr;
};

struct BindingEventInfo {
    std::string name;
    const BindingTypeInfo* payloadType = nullptr;
    std::string nameSpace;
    std::string description;
    std::vector<std::string> tags;
};

// Additions only act on a type that this registration created: the first
// registration of a name wins and later ones leave it as it is.
class BindingTypeBuilder {
public:
    BindingTypeBuilder(BindingRegistry& registry, BindingTypeInfo& type, bool created) noexcept
        : registry_(&registry), type_(&type), created_(created) {}

    BindingRegistry& Registry() const noexcept { return *registry_; }
    BindingTypeInfo& Type() const noexcept { return *type_; }
    bool Created() const noexcept { return created_; }

    // A name already present gets the new value and description.
    BindingTypeBuilder& AddEnumerator(std::string_view name, std::int32_t value,
                                      std::string_view description = {});
    BindingTypeBuilder& AddMember(std::string_view name, std::string_view description,
                                  std::uint32_t offset, BindingTypeRef type,
                                  BindingTypeRef exposedType, std::uint32_t flags,
                                  BindingConverterPtr converter, bool optional);
    BindingTypeBuilder& SetDescription(std::string_view description);
    // Empty texts are not added.
    BindingTypeBuilder& AddTag(std::string_view tag);
    BindingTypeBuilder& AddTags(std::span<const std::string> tags);
    BindingTypeBuilder& AddTags(std::initializer_list<std::string_view> tags);

private:
    BindingRegistry* registry_;
    BindingTypeInfo* type_;
    bool created_;
};

// As the type builder: a function that existed is left as it was.
class BindingFunctionBuilder {
public:
    BindingFunctionBuilder(BindingFunctionInfo& function, bool created) noexcept
        : function_(&function), created_(created) {}

    BindingFunctionInfo& Function() const noexcept { return *function_; }
    bool Created() const noexcept { return created_; }

    // Grows the argument list when `index` is past its end.
    BindingFunctionBuilder& SetArgument(std::size_t index, BindingTypeRef type, bool optional);
    BindingFunctionBuilder& SetReturnType(BindingTypeRef type, BindingTypeRef exposedType = {});
    // Names and describes the next argument in order, starting with the first.
    BindingFunctionBuilder& DescribeArgument(std::string_view name, std::string_view description,
                                             BindingTypeRef exposedType = {});

private:
    BindingArgumentInfo& ArgumentAt(std::size_t index);

    BindingFunctionInfo* function_;
    bool created_;
    std::size_t nextArgument_ = 0;
};

class BindingEventBuilder {
public:
    BindingEventBuilder(BindingEventInfo& event, bool existed) noexcept
        : event_(&event), existed_(existed) {}

    BindingEventInfo& Event() const noexcept { return *event_; }
    bool Existed() const noexcept { return existed_; }

    // Both are ignored when the event existed before.
    BindingEventBuilder& SetDescription(std::string_view description);
    BindingEventBuilder& AddTag(std::string_view tag);

private:
    BindingEventInfo* event_;
    bool existed_;
};

// It is also the enumerator-name lookup of the conversion to host values, so
// enumerators reach the host by name.
class BindingRegistry : public EnumNameLookup {
public:
    BindingRegistry();
    ~BindingRegistry() override;
    BindingRegistry(const BindingRegistry&) = delete;
    BindingRegistry& operator=(const BindingRegistry&) = delete;

    // Registration.
    BindingTypeBuilder RegisterType(std::uint32_t size, std::string_view name, const TypeId& id,
                                    bool isEnum);
    BindingFunctionBuilder RegisterFunction(std::string_view name, std::size_t argumentCount);
    // Frees the record; it must not be in use.
    void RemoveFunction(const BindingFunctionInfo* function);
    // Replaces an event of the same name.
    BindingEventBuilder AddEvent(std::string_view name, const BindingTypeInfo* payloadType);
    BindingEventBuilder FindOrAddEvent(std::string_view name, const BindingTypeInfo* payloadType);

    // Lookups, from any thread.
    const BindingTypeInfo* FindType(const TypeId& id) const noexcept { return FindType(id.id); }
    const BindingTypeInfo* FindType(std::uint32_t id) const noexcept;
    const BindingTypeInfo* FindTypeByName(std::string_view name) const noexcept;
    const BindingFunctionInfo* FindFunction(std::string_view name) const noexcept;
    const BindingEventInfo* FindEvent(std::string_view name) const noexcept;

    // Copies of the maps' entries; the records are shared. Unordered.
    std::vector<const BindingFunctionInfo*> SnapshotFunctions() const;
    std::vector<const BindingTypeInfo*> SnapshotTypes() const;
    std::vector<const BindingEventInfo*> SnapshotEvents() const;

    // Reset, then the runtime's builtin types and the event "OnCallback".
    void Initialize();
    // When populated: drops every event, type and function, in that order.
    void Reset();
    bool Populated() const noexcept { return populated_.load(std::memory_order_acquire); }

    // The registry's API in host records. They and the texts they point to
    // stay valid until the next description or the registry's end.
    HostApiDescription DescribeApi();
    // The same with only `functions`, whose records are written into
    // `functionRecords` (one each, in order): see HostDescriptionStorage.
    HostApiDescription DescribeApi(std::span<const BindingFunctionInfo* const> functions,
                                   std::span<HostFunctionDescription* const> functionRecords);

    // The name of the first enumerator, in name order, of the enumeration
    // registered under `type` that holds `value`; null when there is none.
    const char* EnumeratorName(const TypeId& type, std::int32_t value) const noexcept override;

private:
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>{}(text);
        }
    };
    template <typename Record>
    using NameMap =
        std::unordered_map<std::string, std::unique_ptr<Record>, TextHash, std::equal_to<>>;

    mutable Platform::Mutex mutex_;
    NameMap<BindingFunctionInfo> functions_;
    NameMap<BindingEventInfo> events_;
    NameMap<BindingTypeInfo> types_;
    std::unordered_map<std::uint32_t, BindingTypeInfo*> typesById_;
    std::atomic<bool> populated_{false};

    Platform::Mutex descriptionMutex_;
    HostDescriptionStorage description_;
};

}  // namespace Zarn::Runtime
