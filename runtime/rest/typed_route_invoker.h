/*
 * Runs a handler in three steps around one heap block: Prepare builds a tuple of native arguments
 * from the bound Values, Invoke passes that tuple to the handler and writes the answer into the
 * CallResult, and Release frees it. When the handler takes arguments, Invoke dereferences the
 * block unchecked, so it may only follow a Prepare that succeeded. The small templates ahead of
 * the class settle at compile time how an argument is converted and an answer unwrapped.
 */
#pragma once
// The invoker of the typed calling form (typed_route_registration.h): each
// bound argument Value is converted into the handler's native argument by
// the registry's conversion rules (native_conversion.h), with their messages
// and the argument's name; the handler's RouteAnswer becomes the call's
// value, converted the same way, and its status, or the route's declared
// success status. A required argument that no source named fails with
// "A value for '%1' is required."; an optional one is std::nullopt.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "runtime/binding/conversion_messages.h"
#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/route_answer.h"
#include "runtime/rest/route_argument.h"
#include "runtime/rest/route_invoker.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {

namespace TypedRouteDetail {

template <typename T>
struct IsRouteAnswer : std::false_type {};
template <typename T>
struct IsRouteAnswer<RouteAnswer<T>> : std::true_type {};

// Args& mirrors Invoke, where std::apply hands over the tuple's elements as lvalues; a handler
// that takes an rvalue reference does not compile.
template <typename Handler, typename... Args>
using HandlerResult = std::remove_cvref_t<std::invoke_result_t<Handler&, Args&...>>;

// The answer type a handler declares: T for RouteAnswer<T> or a plain T.
template <typename Result>
struct AnswerTypeOf {
    using type = Result;
};
template <typename T>
struct AnswerTypeOf<RouteAnswer<T>> {
    using type = T;
};

template <typename Argument>
void ConvertArgument(const BindingRegistry& registry, ValueResult& result, const Value& input,
                     typename Argument::Type& native, std::string_view name) {
    if constexpr (Argument::kOptional) {
        if (input.IsEmpty()) {
            native.reset();
            return;
        }
        // FromValue writes into an existing object, so the optional must hold one first. If the
        // conversion fails it stays engaged, but Prepare then discards the whole tuple.
        native.emplace();
        FromValue(registry, result, input, *native, name);
    } else {
        if (input.IsEmpty()) {
            result.Fail(FormatText(ConversionMessages::kRequired, name));
            return;
        }
        FromValue(registry, result, input, native, name);
    }
}

}  // namespace TypedRouteDetail

// Holds plain pointers to the registry and the function record, so both must outlive the invoker.
// Converted arguments live in the block, not in members; handler_ is the one object that
// successive calls share.
template <typename Handler, typename... Arguments>
class TypedRouteInvoker final : public RouteInvoker {
public:
    using Natives = std::tuple<typename Arguments::Type...>;
    using Result = TypedRouteDetail::HandlerResult<Handler, typename Arguments::Type...>;

    TypedRouteInvoker(const BindingRegistry& registry, const BindingFunctionInfo& function,
                      std::uint32_t successStatus, Handler handler)
        : registry_(&registry),
          function_(&function),
          successStatus_(successStatus),
          handler_(std::move(handler)) {}

    void* Prepare(CallResult& call, std::span<const Value> arguments, std::uint32_t) override {
        if constexpr (sizeof...(Arguments) == 0) {
            return nullptr;
        } else {
            auto* natives = new Natives();
            ConvertAll(call.result, arguments, *natives, std::index_sequence_for<Arguments...>{});
            // A failed call gives back no block, so the partly filled tuple has to be freed here.
            if (!call.result.Ok()) {
                delete natives;
                return nullptr;
            }
            return natives;
        }
    }

    void Invoke(CallResult& call, void* block, std::uint32_t) override {
        if constexpr (sizeof...(Arguments) == 0) {
            Answer(call, handler_());
        } else {
            Answer(call, std::apply(handler_, *static_cast<Natives*>(block)));
        }
    }

    void Release(void* block) noexcept override {
        if constexpr (sizeof...(Arguments) != 0) {
            delete static_cast<Natives*>(block);
        }
    }
    const void* Target() const noexcept override { return &handler_; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    void Destroy() noexcept override { delete this; }

private:
    // Private, so that an invoker can only be created with new and ended through Destroy.
    ~TypedRouteInvoker() = default;

    template <std::size_t... I>
    void ConvertAll(ValueResult& result, std::span<const Value> arguments, Natives& natives,
                    std::index_sequence<I...>) const {
        (ConvertOne<I, Arguments>(result, arguments, std::get<I>(natives)), ...);
    }

    template <std::size_t I, typename Argument>
    void ConvertOne(ValueResult& result, std::span<const Value> arguments,
                    typename Argument::Type& native) const {
        // The fold in ConvertAll runs left to right and does not stop by itself; this check keeps
        // the first failure's message from being overwritten by a later argument.
        if (!result.Ok()) {
            return;
        }
        // A short span counts as missing values: with two declared arguments and one Value, I = 1
        // reads Empty, which gives std::nullopt or the "required" failure.
        const Value& input = I < arguments.size() ? arguments[I] : Value::Empty();
        // Looked up on each call because AddRoute names the arguments only after this invoker has
        // been constructed.
        const std::string_view name = I < function_->arguments.size()
                                          ? std::string_view(function_->arguments[I].name)
                                          : std::string_view{};
        TypedRouteDetail::ConvertArgument<Argument>(*registry_, result, input, native, name);
    }

    // Result&& cannot be formed for void, so a handler without a value returns RouteAnswer<void>.
    void Answer(CallResult& call, Result&& answer) {
        if constexpr (TypedRouteDetail::IsRouteAnswer<Result>::value) {
            if (!answer.Ok()) {
                call.Fail(answer.Error(), answer.Status());
                return;
            }
            if constexpr (!std::is_void_v<typename Result::ValueType>) {
                call.result = ToValue(*registry_, answer.Value());
                if (!call.Ok()) {
                    return;
                }
            }
            // With a declared 201, an answer status of 0 gives 201 and one of 202 stays 202; if
            // both are 0, the status remains 0.
            call.status = answer.Status() != 0 ? answer.Status() : successStatus_;
        } else {
            call.result = ToValue(*registry_, answer);
            if (call.Ok()) {
                call.status = successStatus_;
            }
        }
    }

    const BindingRegistry* registry_;
    const BindingFunctionInfo* function_;
    std::uint32_t successStatus_;
    Handler handler_;
};

}  // namespace Zarn::Runtime
