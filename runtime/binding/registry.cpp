/*
 * Keeps the records of native types, functions and events, and fills them through small chained
 * builders. Registration builds a record first, then takes the mutex to look up the name and
 * insert it, and returns a builder that edits the record with no lock held. Types and functions
 * keep the first record of a name, so a repeat gets a builder that changes nothing, while AddEvent
 * puts a new record in place. Lookups and snapshots hand out pointers to the stored records, so
 * Reset must not run while they are in use.
 */
#include "runtime/binding/registry.h"

#include <utility>

#include "runtime/binding/builtin_types.h"

namespace Zarn::Runtime {

using Platform::LockGuard;
using Platform::Mutex;

// Scans linearly because the map is keyed by name. With B = 1 added before A = 1, looking up 1
// gives A.
const BindingEnumValueInfo* BindingTypeInfo::FindEnumerator(std::int32_t value) const noexcept {
    for (const auto& [name, enumerator] : enumerators) {
        if (enumerator.value == value) {
            return &enumerator;
        }
    }
    return nullptr;
}

const BindingEnumValueInfo* BindingTypeInfo::FindEnumerator(std::string_view name) const noexcept {
    // The map's transparent comparison takes the view as it is, so this noexcept method builds no
    // temporary string.
    auto found = enumerators.find(name);
    return found != enumerators.end() ? &found->second : nullptr;
}

// ---- BindingTypeBuilder ----

BindingTypeBuilder& BindingTypeBuilder::AddEnumerator(std::string_view name, std::int32_t value,
                                                      std::string_view description) {
    if (!created_) {
        return *this;
    }
    // An entry already present is left in place, so name and owner are set once while value and
    // description follow the last call. Adding Red as 1 and later as 2 leaves one entry holding 2.
    auto [position, inserted] = type_->enumerators.try_emplace(std::string(name));
    BindingEnumValueInfo& enumerator = position->second;
    if (inserted) {
        enumerator.name = name;
        enumerator.owner = type_;
    }
    enumerator.value = value;
    enumerator.description = description;
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::AddMember(std::string_view name,
                                                  std::string_view description,
                                                  std::uint32_t offset, BindingTypeRef type,
                                                  BindingTypeRef exposedType, std::uint32_t flags,
                                                  BindingConverterPtr converter, bool optional) {
    if (!created_) {
        return *this;
    }
    // Appending may move earlier members to new storage, so do not keep a pointer to a member
    // while members are still being added. The order of calls is the order in which structure
    // conversion visits them.
    BindingFieldInfo& member = type_->members.emplace_back();
    member.name = name;
    member.description = description;
    member.offset = offset;
    member.type = type;
    member.exposedType = exposedType;
    member.flags = flags;
    member.converter = std::move(converter);
    member.owner = type_;
    member.optional = optional;
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::SetDescription(std::string_view description) {
    if (created_) {
        type_->description = description;
    }
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::AddTag(std::string_view tag) {
    if (created_ && !tag.empty()) {
        type_->tags.emplace_back(tag);
    }
    return *this;
}

// Going through AddTag applies its checks to each text; repeated tags are kept.
BindingTypeBuilder& BindingTypeBuilder::AddTags(std::span<const std::string> tags) {
    for (const std::string& tag : tags) {
        AddTag(tag);
    }
    return *this;
}

BindingTypeBuilder& BindingTypeBuilder::AddTags(std::initializer_list<std::string_view> tags) {
    for (std::string_view tag : tags) {
        AddTag(tag);
    }
    return *this;
}

// ---- BindingFunctionBuilder ----

BindingArgumentInfo& BindingFunctionBuilder::ArgumentAt(std::size_t index) {
    // Fills the gap up to index with default arguments owned by this function: index 2 on an empty
    // list adds 0, 1 and 2. Growth can move the list, so a reference returned earlier may not
    // outlive the next call.
    while (function_->arguments.size() <= index) {
        function_->arguments.emplace_back().owner = function_;
    }
    return function_->arguments[index];
}

BindingFunctionBuilder& BindingFunctionBuilder::SetArgument(std::size_t index, BindingTypeRef type,
                                                            bool optional) {
    if (created_) {
        BindingArgumentInfo& argument = ArgumentAt(index);
        argument.type = type;
        argument.optional = optional;
    }
    return *this;
}

BindingFunctionBuilder& BindingFunctionBuilder::SetReturnType(BindingTypeRef type,
                                                              BindingTypeRef exposedType) {
    if (created_) {
        function_->returnType = type;
        function_->exposedReturnType = exposedType;
    }
    return *this;
}

BindingFunctionBuilder& BindingFunctionBuilder::DescribeArgument(std::string_view name,
                                                                 std::string_view description,
                                                                 BindingTypeRef exposedType) {
    if (!created_) {
        return *this;
    }
    // This counter is independent of the indexes given to SetArgument, so descriptions have to
    // come in argument order. One call more than there are arguments appends another argument.
    BindingArgumentInfo& argument = ArgumentAt(nextArgument_++);
    argument.name = name;
    argument.description = description;
    // None stands for "not given" here and leaves an exposed type set earlier untouched.
    if (exposedType.code != BindingTypeCode::None) {
        argument.exposedType = exposedType;
    }
    return *this;
}

// ---- BindingEventBuilder ----

BindingEventBuilder& BindingEventBuilder::SetDescription(std::string_view description) {
    // The flag has the opposite sense to created_ in the other builders: true blocks the change.
    if (!existed_) {
        event_->description = description;
    }
    return *this;
}

BindingEventBuilder& BindingEventBuilder::AddTag(std::string_view tag) {
    if (!existed_ && !tag.empty()) {
        event_->tags.emplace_back(tag);
    }
    return *this;
}

// ---- BindingRegistry ----

BindingRegistry::BindingRegistry() = default;

BindingRegistry::~BindingRegistry() = default;

BindingTypeBuilder BindingRegistry::RegisterType(std::uint32_t size, std::string_view name,
                                                 const TypeId& id, bool isEnum) {
    // Built before locking to keep the mutex hold short. If the name turns out to be taken, this
    // spare record is freed on return.
    auto record = std::make_unique<BindingTypeInfo>();
    record->size = size;
    record->isEnum = isEnum;
    record->name = name;
    record->id = id.id;
    record->typeId = &id;
    record->owner = this;

    BindingTypeInfo* type = nullptr;
    {
        LockGuard<Mutex> lock(mutex_);
        auto found = types_.find(name);
        // The existing record wins as a whole: the size, id and isEnum of this call are dropped,
        // and its id is not indexed.
        if (found != types_.end()) {
            type = found->second.get();
        } else {
            // Read before the move below empties record; the object keeps its address when the map
            // takes ownership.
            type = record.get();
            types_.emplace(record->name, std::move(record));
            // A type carrying the void id stays out of the id index, so FindType returns null for
            // that id and lookup works by name alone.
            if (id.id != kVoidTypeIdValue) {
                typesById_[id.id] = type;
            }
        }
    }
    // The map took the record over only if the name was new, so null here means that this call
    // created the type.
    const bool created = record == nullptr;
    return BindingTypeBuilder(*this, *type, created);
}

BindingFunctionBuilder BindingRegistry::RegisterFunction(std::string_view name,
                                                         std::size_t argumentCount) {
    auto record = std::make_unique<BindingFunctionInfo>();
    record->name = name;
    record->owner = this;
    record->arguments.resize(argumentCount);
    // Owners can be set before insertion because moving the unique_ptr into the map does not
    // change the address they hold.
    for (BindingArgumentInfo& argument : record->arguments) {
        argument.owner = record.get();
    }

    BindingFunctionInfo* function = nullptr;
    {
        LockGuard<Mutex> lock(mutex_);
        auto found = functions_.find(name);
        if (found != functions_.end()) {
            function = found->second.get();
        } else {
            function = record.get();
            functions_.emplace(record->name, std::move(record));
        }
    }
    // Same test as in RegisterType. On a repeat the requested argument count is discarded along
    // with the spare record.
    const bool created = record == nullptr;
    return BindingFunctionBuilder(*function, created);
}

void BindingRegistry::RemoveFunction(const BindingFunctionInfo* function) {
    if (function == nullptr) {
        return;
    }
    // Declared outside the locked scope so that the record is destroyed after the mutex is
    // released.
    std::unique_ptr<BindingFunctionInfo> removed;
    {
        LockGuard<Mutex> lock(mutex_);
        auto found = functions_.find(function->name);
        // The address is compared as well as the name, so a different record registered under the
        // same name is not removed by mistake. The name is read from function itself, which must
        // therefore still be alive.
        if (found != functions_.end() && found->second.get() == function) {
            removed = std::move(found->second);
            functions_.erase(found);
        }
    }
}

BindingEventBuilder BindingRegistry::AddEvent(std::string_view name,
                                              const BindingTypeInfo* payloadType) {
    auto record = std::make_unique<BindingEventInfo>();
    record->name = name;
    record->payloadType = payloadType;
    BindingEventInfo* event = record.get();
    std::unique_ptr<BindingEventInfo> replaced;
    {
        LockGuard<Mutex> lock(mutex_);
        // A new name yields an empty slot and replaced stays null. For a known name replaced
        // receives the old record and frees it after unlocking, so pointers to the old event end
        // here.
        auto [position, inserted] = events_.try_emplace(event->name);
        replaced = std::exchange(position->second, std::move(record));
    }
    // False even after a replacement: the record is new and the builder has to be able to fill it.
    return BindingEventBuilder(*event, false);
}

BindingEventBuilder BindingRegistry::FindOrAddEvent(std::string_view name,
                                                    const BindingTypeInfo* payloadType) {
    auto record = std::make_unique<BindingEventInfo>();
    record->name = name;
    record->payloadType = payloadType;
    BindingEventInfo* event = nullptr;
    {
        LockGuard<Mutex> lock(mutex_);
        auto found = events_.find(name);
        if (found != events_.end()) {
            event = found->second.get();
        } else {
            event = record.get();
            events_.emplace(record->name, std::move(record));
        }
    }
    // A leftover record means the name was found, the reverse of the test in RegisterType, to
    // match the event builder's flag. The payload type passed for an existing event is ignored.
    const bool existed = record != nullptr;
    return BindingEventBuilder(*event, existed);
}

// As in the lookups below, the mutex covers only the search; the caller reads the returned record
// without it.
const BindingTypeInfo* BindingRegistry::FindType(std::uint32_t id) const noexcept {
    LockGuard<Mutex> lock(mutex_);
    auto found = typesById_.find(id);
    return found != typesById_.end() ? found->second : nullptr;
}

const BindingTypeInfo* BindingRegistry::FindTypeByName(std::string_view name) const noexcept {
    LockGuard<Mutex> lock(mutex_);
    auto found = types_.find(name);
    return found != types_.end() ? found->second.get() : nullptr;
}

const BindingFunctionInfo* BindingRegistry::FindFunction(std::string_view name) const noexcept {
    LockGuard<Mutex> lock(mutex_);
    auto found = functions_.find(name);
    return found != functions_.end() ? found->second.get() : nullptr;
}

const BindingEventInfo* BindingRegistry::FindEvent(std::string_view name) const noexcept {
    LockGuard<Mutex> lock(mutex_);
    auto found = events_.find(name);
    return found != events_.end() ? found->second.get() : nullptr;
}

namespace {

// Record must be named by the caller, while Map is deduced because the registry's map type is
// private. The lock spans size() and the copying, so the list shows one state of the map.
template <typename Record, typename Map>
std::vector<const Record*> SnapshotOf(const Map& map, Mutex& mutex) {
    std::vector<const Record*> records;
    LockGuard<Mutex> lock(mutex);
    records.reserve(map.size());
    for (const auto& [name, record] : map) {
        records.push_back(record.get());
    }
    return records;
}

}  // namespace

std::vector<const BindingFunctionInfo*> BindingRegistry::SnapshotFunctions() const {
    return SnapshotOf<BindingFunctionInfo>(functions_, mutex_);
}

std::vector<const BindingTypeInfo*> BindingRegistry::SnapshotTypes() const {
    return SnapshotOf<BindingTypeInfo>(types_, mutex_);
}

std::vector<const BindingEventInfo*> BindingRegistry::SnapshotEvents() const {
    return SnapshotOf<BindingEventInfo>(events_, mutex_);
}

void BindingRegistry::Initialize() {
    Reset();
    RegisterBuiltinTypes(*this);
    // Set last: the release store pairs with the acquire load in Populated(), so a thread that
    // sees true also sees the builtin records.
    populated_.store(true, std::memory_order_release);
}

void BindingRegistry::Reset() {
    // Entries registered before the first Initialize survive its Reset, since the flag is still
    // false then.
    if (!Populated()) {
        return;
    }
    // Taken out under the lock, destroyed outside it.
    NameMap<BindingEventInfo> events;
    NameMap<BindingTypeInfo> types;
    NameMap<BindingFunctionInfo> functions;
    {
        LockGuard<Mutex> lock(mutex_);
        events.swap(events_);
    }
    // Events are freed before the types are taken out because an event can hold a raw pointer to
    // its payload type.
    events.clear();
    {
        LockGuard<Mutex> lock(mutex_);
        types.swap(types_);
        // Cleared under the same lock as the swap, so a lookup by id cannot find a record that is
        // about to be freed.
        typesById_.clear();
    }
    types.clear();
    {
        LockGuard<Mutex> lock(mutex_);
        functions.swap(functions_);
    }
    functions.clear();
    populated_.store(false, std::memory_order_release);
}

HostApiDescription BindingRegistry::DescribeApi() {
    // Each snapshot locks and releases mutex_ on its own, before descriptionMutex_ is taken. The
    // second mutex serialises builds, which share the storage in description_.
    const auto functions = SnapshotFunctions();
    const auto types = SnapshotTypes();
    const auto events = SnapshotEvents();
    LockGuard<Mutex> lock(descriptionMutex_);
    return description_.Build(functions, types, events);
}

HostApiDescription BindingRegistry::DescribeApi(
    std::span<const BindingFunctionInfo* const> functions,
    std::span<HostFunctionDescription* const> functionRecords) {
    const auto types = SnapshotTypes();
    const auto events = SnapshotEvents();
    LockGuard<Mutex> lock(descriptionMutex_);
    return description_.Build(functions, types, events, functionRecords);
}

const char* BindingRegistry::EnumeratorName(const TypeId& type, std::int32_t value) const noexcept {
    const BindingTypeInfo* record = FindType(type);
    if (record == nullptr) {
        return nullptr;
    }
    const BindingEnumValueInfo* enumerator = record->FindEnumerator(value);
    // Points into the enumerator's own string, so it lasts only as long as the record.
    return enumerator != nullptr ? enumerator->name.c_str() : nullptr;
}

}  // namespace Zarn::Runtime
