/*
 * Enters the runtime's own enumerations, structures and callback event in a registry. Member
 * pointers tie each registered name to a field of the structures declared in the header, so
 * renaming a field there does not change the name a host sees. RegisterBuiltinTypes handles the
 * help types first and then the event types, from which it gets back the callback structure that
 * the event needs as its payload. Within the help group a structure is entered before those that
 * contain it, an order to keep when adding one.
 */
#include "runtime/binding/builtin_types.h"

#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"

namespace Zarn::Runtime {

namespace {

void RegisterHelpTypes(BindingRegistry& registry) {
    // No help structure below has a member of this enumeration; the function record's `help` is
    // plain text.
    RegisterEnum<BindingHelpFormat>(registry, "BindingHelpFormat")
        .Enumerator("Full", BindingHelpFormat::Full, "Native help format")
        .Enumerator("Epytext", BindingHelpFormat::Epytext, "Python epytext format")
        .Description("Help format for binding functions and types.")
        .Tags({kBuiltinTag, "help"});

    using TypeIdentifier = BindingFullTypeIdentifier;
    // Goes in first among the structures, because the argument, function, field and event records
    // hold one by value.
    RegisterStruct<TypeIdentifier>(registry, "BindingFullTypeIdentifier")
        .Member("type", &TypeIdentifier::type)
        .Member("elementType", &TypeIdentifier::elementType)
        .Description("Describes the type of a value.")
        .Tags({kBuiltinTag, "help"});

    using Argument = BindingFullArgumentHelp;
    // The function record holds a vector of these, and a vector's type reference points at its
    // element's structure.
    RegisterStruct<Argument>(registry, "BindingFullArgumentHelp")
        .Member("name", &Argument::name)
        .Member("description", &Argument::description)
        .Member("type", &Argument::type)
        .Member("optional", &Argument::optional)
        .Description("Describes a function parameter.")
        .Tags({kBuiltinTag, "help"});

    using Function = BindingFullFunctionHelp;
    // `threadSafe` is a flag but `async` is a text, so the two convert under different rules.
    RegisterStruct<Function>(registry, "BindingFullFunctionHelp")
        .Member("name", &Function::name)
        .Member("nameSpace", &Function::nameSpace)
        .Member("arguments", &Function::arguments)
        .Member("returns", &Function::returns)
        .Member("description", &Function::description)
        .Member("help", &Function::help)
        .Member("threadSafe", &Function::threadSafe)
        .Member("async", &Function::async)
        .Member("tags", &Function::tags)
        .Description("Describes a function.")
        .Tags({kBuiltinTag, "help"});

    using EnumValueHelp = BindingFullEnumValueHelp;
    // The type record holds a vector of these; `value` is a signed 32-bit number, the width that
    // enumerator conversion works with.
    RegisterStruct<EnumValueHelp>(registry, "BindingFullEnumValueHelp")
        .Member("name", &EnumValueHelp::name)
        .Member("description", &EnumValueHelp::description)
        .Member("value", &EnumValueHelp::value)
        .Description("Describes an enumerator.")
        .Tags({kBuiltinTag, "help"});

    using Field = BindingFullFieldHelp;
    // Has the argument record's members plus an offset, but is an entry of its own: a member added
    // to one does not reach the other.
    RegisterStruct<Field>(registry, "BindingFullFieldHelp")
        .Member("name", &Field::name)
        .Member("description", &Field::description)
        .Member("offset", &Field::offset)
        .Member("type", &Field::type)
        .Member("optional", &Field::optional)
        .Description("Describes a member of a struct.")
        .Tags({kBuiltinTag, "help"});

    using Type = BindingFullTypeHelp;
    // Structures and enumerations share this record, with `fields` and `values` as separate lists;
    // both element records are already entered above.
    RegisterStruct<Type>(registry, "BindingFullTypeHelp")
        .Member("name", &Type::name)
        .Member("nameSpace", &Type::nameSpace)
        .Member("size", &Type::size)
        .Member("description", &Type::description)
        .Member("tags", &Type::tags)
        .Member("fields", &Type::fields)
        .Member("values", &Type::values)
        .Description("Describes a struct or enum type.")
        .Tags({kBuiltinTag, "help"});

    using Event = BindingFullEventHelp;
    // Holds a single type identifier by value, where the type record holds lists.
    RegisterStruct<Event>(registry, "BindingFullEventHelp")
        .Member("name", &Event::name)
        .Member("nameSpace", &Event::nameSpace)
        .Member("type", &Event::type)
        .Member("description", &Event::description)
        .Member("tags", &Event::tags)
        .Description("Describes an event.")
        .Tags({kBuiltinTag, "help"});

    using Api = BindingFullApiHelp;
    // Comes last because its three vectors have the function, type and event records as elements.
    RegisterStruct<Api>(registry, "BindingFullApiHelp")
        .Member("functions", &Api::functions)
        .Member("types", &Api::types)
        .Member("events", &Api::events)
        .Description("Describes the exposed native API.")
        .Tags({kBuiltinTag, "help"});
}

// Returns the callback structure's entry for use after this function has ended, so the reference
// must not point into the local builder.
const BindingTypeInfo& RegisterEventTypes(BindingRegistry& registry) {
    using State = BindingAsyncState;
    // None is entered like the other states, so converting the number 0 to this enumeration finds
    // an enumerator, just as 1 to 5 do.
    RegisterEnum<State>(registry, "BindingAsyncState")
        .Enumerator("None", State::None, "Invalid state")
        .Enumerator("Running", State::Running, "The operation is in flight")
        .Enumerator("Cancelling", State::Cancelling,
                    "A request to cancel the operation has been made")
        .Enumerator("Cancelled", State::Cancelled, "The operation was cancelled")
        .Enumerator("Succeeded", State::Succeeded, "The operation completed successfully")
        .Enumerator("Failed", State::Failed, "The operation encountered an error")
        .Description("Possible states of an asynchronous operation.")
        .Tags({kBuiltinTag, "async"});

    // The payload is a Value, so it can carry data of differing kinds without a structure type for
    // each.
    RegisterStruct<BindingGenericEvent>(registry, "BindingGenericEvent")
        .Member("data", &BindingGenericEvent::data, "Event data")
        .Description("Represents generic data for an event.")
        .Tag(kBuiltinTag);

    using Callback = BindingCallbackEvent;
    // This builder is kept in a variable, unlike the others, because its Type() is needed for the
    // return value.
    auto callback = RegisterStruct<Callback>(registry, "BindingCallbackEvent");
    callback.Member("id", &Callback::id, "ID of the callback being invoked")
        .Member("parameters", &Callback::parameters, "Callback parameters")
        .Description("Represents the parameters of a call to a provided callback.")
        .Tag(kBuiltinTag);

    using GenericAsync = BindingGenericAsyncEvent;
    // The token has the same name and width in the failure and cancel payloads below, which lets a
    // receiver match them to one operation.
    RegisterStruct<GenericAsync>(registry, "BindingGenericAsyncEvent")
        .Member("asyncToken", &GenericAsync::asyncToken, "Asynchronous operation token")
        .Member("data", &GenericAsync::data, "Event data")
        .Description("Represents generic data for an asynchronous event.")
        .Tags({kBuiltinTag, "async"});

    using Failure = BindingAsyncFailureEvent;
    // The failure is carried as text only, in place of the `data` Value of the generic payload.
    RegisterStruct<Failure>(registry, "BindingAsyncFailureEvent")
        .Member("asyncToken", &Failure::asyncToken, "Asynchronous operation token")
        .Member("error", &Failure::error, "Error message")
        .Description("Represents a failed asynchronous operation.")
        .Tags({kBuiltinTag, "async"});

    using Cancel = BindingAsyncCancelEvent;
    // The token is the whole payload, as a cancelled operation has neither data nor an error to
    // report.
    RegisterStruct<Cancel>(registry, "BindingAsyncCancelEvent")
        .Member("asyncToken", &Cancel::asyncToken, "Asynchronous operation token")
        .Description("Represents a cancelled asynchronous operation.")
        .Tags({kBuiltinTag, "async"});

    return callback.Type();
}

}  // namespace

void RegisterBuiltinTypes(BindingRegistry& registry) {
    RegisterHelpTypes(registry);
    const BindingTypeInfo& callback = RegisterEventTypes(registry);
    // The event takes the address of its payload type, so the callback structure must have been
    // registered by now.
    registry.FindOrAddEvent(kOnCallbackEventName, &callback)
        .SetDescription("Fired when a callback is invoked.")
        .AddTag(kBuiltinTag);
}

}  // namespace Zarn::Runtime
