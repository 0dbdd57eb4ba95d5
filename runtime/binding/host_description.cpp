/*
 * Flattens registry records into plain host records joined by pointers. Build first empties its
 * vectors and counts what it will need, so that reserved storage stays put while records take
 * addresses of one another. It then fills functions, types and events in turn, each owner's
 * arguments, fields, enumerators and tags forming one unbroken run in a shared vector. Chain links
 * each run and, at the end, the top-level lists. Names and descriptions are not copied: the
 * records point into the registry's strings.
 */
#include "runtime/binding/host_description.h"

#include "runtime/binding/registry.h"

namespace Zarn::Runtime {

namespace {

// Stands in where a record has no type name, so the host reads an empty text instead of a null
// pointer.
const char kNoText[] = "";

// Members, arguments and return values show their exposed type when one is set.
const BindingTypeRef& DescribedType(const BindingTypeRef& type, const BindingTypeRef& exposed) {
    // A code of None marks the exposed type as unset; the test looks at the code alone, not at the
    // type pointer.
    return exposed.code != BindingTypeCode::None ? exposed : type;
}

// Normalizes before the cast, as TypeNameOf does before its switch, so a record's code and type
// name are chosen from the same code.
std::int32_t CodeOf(BindingTypeCode code) {
    return static_cast<std::int32_t>(NormalizeTypeCode(code));
}

// Only these four kinds take a name from a type record; others, and a null type record, give the
// empty text. The pointer belongs to the type record's string and lasts as long as that does.
const char* TypeNameOf(const BindingTypeRef& type) {
    switch (NormalizeTypeCode(type.code)) {
        case BindingTypeCode::Vector:
        case BindingTypeCode::Enum:
        case BindingTypeCode::Struct:
        case BindingTypeCode::Map:
            return type.type != nullptr ? type.type->name.c_str() : kNoText;
        default:
            return kNoText;
    }
}

// Links a run of records through their first word.
template <typename Record>
Record* Chain(std::vector<Record>& records, std::size_t first, std::size_t count) {
    // With no records `first` may equal the vector's size, so indexing it would be out of range.
    if (count == 0) {
        return nullptr;
    }
    // Stops one short of the run's end. With first 3 and count 2 it links record 3 to record 4,
    // and the line after the loop ends the list at 4.
    for (std::size_t i = first; i + 1 < first + count; ++i) {
        records[i].next = &records[i + 1];
    }
    // The next record in the vector may belong to another function or type, so the run has to be
    // cut here.
    records[first + count - 1].next = nullptr;
    return &records[first];
}

}  // namespace

// Pointers in the returned description reach into this object's vectors, so they hold only until
// the next Build or the end of the storage. The pointers in the spans are followed without a null
// test.
HostApiDescription HostDescriptionStorage::Build(
    std::span<const BindingFunctionInfo* const> functions,
    std::span<const BindingTypeInfo* const> types, std::span<const BindingEventInfo* const> events,
    std::span<HostFunctionDescription* const> functionRecords) {
    // An empty span selects the storage's own vector. With no functions at all this path still
    // gives a null list and a count of 0.
    const bool inPlace = !functionRecords.empty();
    functions_.clear();
    arguments_.clear();
    types_.clear();
    fields_.clear();
    enumerators_.clear();
    events_.clear();
    tags_.clear();

    // Reserve everything first: records point at each other, so no vector
    // may reallocate once filling has begun.
    std::size_t argumentCount = 0;
    // Tags of functions, types and events share one vector, so their sizes add up: functions with
    // 2 and 1 tags and an event with 3 need room for 6.
    std::size_t fieldCount = 0;
    std::size_t enumeratorCount = 0;
    std::size_t tagCount = 0;
    for (const BindingFunctionInfo* function : functions) {
        argumentCount += function->arguments.size();
        tagCount += function->tags.size();
    }
    for (const BindingTypeInfo* type : types) {
        fieldCount += type->members.size();
        enumeratorCount += type->enumerators.size();
        tagCount += type->tags.size();
    }
    for (const BindingEventInfo* event : events) {
        tagCount += event->tags.size();
    }
    functions_.reserve(inPlace ? 0 : functions.size());
    arguments_.reserve(argumentCount);
    types_.reserve(types.size());
    fields_.reserve(fieldCount);
    enumerators_.reserve(enumeratorCount);
    events_.reserve(events.size());
    tags_.reserve(tagCount);

    // Appends one owner's tags and returns the start of its run. The run has no terminator, so a
    // reader needs the tagCount stored beside it. An empty list gives null, since there would be
    // no element to point at.
    auto addTags = [this](const std::vector<std::string>& tags) -> const char* const* {
        if (tags.empty()) {
            return nullptr;
        }
        const std::size_t first = tags_.size();
        for (const std::string& tag : tags) {
            tags_.push_back(tag.c_str());
        }
        return &tags_[first];
    };

    for (std::size_t index = 0; index < functions.size(); ++index) {
        const BindingFunctionInfo* function = functions[index];
        // Taken before the pushes, this marks where the function's run begins. If the first
        // function has 2 arguments, the second function's run starts at index 2.
        const std::size_t firstArgument = arguments_.size();
        for (const BindingArgumentInfo& argument : function->arguments) {
            const BindingTypeRef& type = DescribedType(argument.type, argument.exposedType);
            arguments_.push_back(HostArgumentDescription{
                .next = nullptr,
                .name = argument.name.c_str(),
                .description = argument.description.c_str(),
                .typeCode = CodeOf(type.code),
                .elementTypeCode = CodeOf(type.elementCode),
                .typeName = TypeNameOf(type),
                .optional = static_cast<std::uint8_t>(argument.optional ? 1 : 0),
            });
        }
        const BindingTypeRef& returns =
            DescribedType(function->returnType, function->exposedReturnType);
        const char* asyncName = kNoText;
        // The async name comes from the declared return type even when an exposed type replaces it
        // in the return fields above.
        if (function->async && function->returnType.type != nullptr) {
            asyncName = function->returnType.type->name.c_str();
        }
        const HostFunctionDescription record{
            .next = nullptr,
            .reserved = 0,
            .context = nullptr,
            .name = function->name.c_str(),
            .nameSpace = function->nameSpace.c_str(),
            .arguments = Chain(arguments_, firstArgument, function->arguments.size()),
            .argumentCount = static_cast<std::uint32_t>(function->arguments.size()),
            .returnTypeCode = CodeOf(returns.code),
            .returnElementTypeCode = CodeOf(returns.elementCode),
            .returnTypeName = TypeNameOf(returns),
            .description = function->description.c_str(),
            .help = function->help.c_str(),
            .threadSafe = static_cast<std::uint8_t>(function->threadSafe ? 1 : 0),
            .asyncTypeName = asyncName,
            .tags = addTags(function->tags),
            .tagCount = static_cast<std::uint32_t>(function->tags.size()),
        };
        // The assignment overwrites the caller's whole function record, `next` and `context`
        // included, so the list is linked only after this loop.
        if (inPlace) {
            *functionRecords[index] = record;
        } else {
            functions_.push_back(record);
        }
    }

    for (const BindingTypeInfo* type : types) {
        HostTypeDescription record{
            .next = nullptr,
            .name = type->name.c_str(),
            .nameSpace = type->nameSpace.c_str(),
            .size = type->size,
            .description = type->description.c_str(),
            .tags = addTags(type->tags),
            .tagCount = static_cast<std::uint32_t>(type->tags.size()),
            .fields = nullptr,
            .enumerators = nullptr,
            .memberCount = 0,
        };
        // Members decide the shape: a type with members lists those as fields, and any other type
        // lists its enumerators. memberCount counts whichever list was filled, and a type with
        // neither gets null lists and 0.
        if (!type->members.empty()) {
            const std::size_t first = fields_.size();
            for (const BindingFieldInfo& member : type->members) {
                const BindingTypeRef& described = DescribedType(member.type, member.exposedType);
                fields_.push_back(HostFieldDescription{
                    .next = nullptr,
                    .name = member.name.c_str(),
                    .description = member.description.c_str(),
                    .offset = member.offset,
                    .typeCode = CodeOf(described.code),
                    .elementTypeCode = CodeOf(described.elementCode),
                    .typeName = TypeNameOf(described),
                    .optional = static_cast<std::uint8_t>(member.optional ? 1 : 0),
                });
            }
            record.fields = Chain(fields_, first, type->members.size());
            record.memberCount = static_cast<std::uint32_t>(type->members.size());
        } else {
            const std::size_t first = enumerators_.size();
            for (const auto& [name, enumerator] : type->enumerators) {
                enumerators_.push_back(HostEnumValueDescription{
                    .next = nullptr,
                    .name = enumerator.name.c_str(),
                    .description = enumerator.description.c_str(),
                    .value = enumerator.value,
                });
            }
            record.enumerators = Chain(enumerators_, first, type->enumerators.size());
            record.memberCount = static_cast<std::uint32_t>(type->enumerators.size());
        }
        types_.push_back(record);
    }

    for (const BindingEventInfo* event : events) {
        events_.push_back(HostEventDescription{
            .next = nullptr,
            .name = event->name.c_str(),
            .nameSpace = event->nameSpace.c_str(),
            .payloadTypeName =
                event->payloadType != nullptr ? event->payloadType->name.c_str() : kNoText,
            .description = event->description.c_str(),
            .tags = addTags(event->tags),
            .tagCount = static_cast<std::uint32_t>(event->tags.size()),
        });
    }

    // Links the stored functions. When the records are in place the vector is empty, so this gives
    // null and is replaced below.
    HostFunctionDescription* firstFunction = Chain(functions_, 0, functions_.size());
    if (inPlace) {
        // The caller's records may sit inside larger ones and need not be adjacent, so they are
        // linked through the pointer list and not by Chain.
        for (std::size_t i = 0; i < functionRecords.size(); ++i) {
            functionRecords[i]->next =
                i + 1 < functionRecords.size() ? functionRecords[i + 1] : nullptr;
        }
        firstFunction = functionRecords.front();
    }
    return HostApiDescription{
        .functions = firstFunction,
        .functionCount =
            static_cast<std::uint32_t>(inPlace ? functionRecords.size() : functions_.size()),
        .types = Chain(types_, 0, types_.size()),
        .typeCount = static_cast<std::uint32_t>(types_.size()),
        .events = Chain(events_, 0, events_.size()),
        .eventCount = static_cast<std::uint32_t>(events_.size()),
    };
}

}  // namespace Zarn::Runtime
