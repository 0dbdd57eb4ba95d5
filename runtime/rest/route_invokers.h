/*
 * Adapts two kinds of handler to the route invoker interface, where arguments travel from Prepare
 * through Invoke to Release as an untyped block. One form needs no block and converts the
 * handler's return value through the registry; the other puts a heap string in the block and lets
 * the plug-in method supply the whole outcome. Both keep plain pointers to the registry and, in
 * the second form, to the function record and plug-in, so these must outlive the invoker.
 */
#pragma once
// The two calling forms of this plug-in's routes:
//   - a handler without arguments that returns a value, usually a list of
//     registered structures, which becomes the call's value element by
//     element (the first element that does not convert ends the call with
//     its error);
//   - a member function of the plug-in that receives the text of argument 0
//     and answers with a CallResult of its own.
// Both classify as the void type for the host.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/route_invoker.h"

namespace Zarn::Runtime {

namespace RouteInvokerDetail {

// Picks the branch in ValueRouteInvoker::Invoke at compile time; a vector with a custom allocator
// counts as well.
template <typename T>
struct IsVector : std::false_type {};
template <typename E, typename A>
struct IsVector<std::vector<E, A>> : std::true_type {};

}  // namespace RouteInvokerDetail

template <typename Handler>
class ValueRouteInvoker final : public RouteInvoker {
public:
    ValueRouteInvoker(const BindingRegistry& registry, Handler handler)
        : registry_(&registry), handler_(std::move(handler)) {}

    // Null means no arguments here, not a failure, and Release has nothing to free.
    void* Prepare(CallResult&, std::span<const Value>, std::uint32_t) override { return nullptr; }

    void Invoke(CallResult& call, void*, std::uint32_t) override {
        using Answer = std::remove_cvref_t<std::invoke_result_t<Handler&>>;
        const Answer answer = handler_();
        if constexpr (RouteInvokerDetail::IsVector<Answer>::value) {
            Value list;
            list.MakeCollection();
            list.Reserve(answer.size());
            for (const auto& element : answer) {
                ValueResult converted = ToValue(*registry_, element);
                if (!converted.Ok()) {
                    // Moves the failed conversion, error included, into the call; the elements
                    // gathered so far are dropped with the local list.
                    call.result = std::move(converted);
                    return;
                }
                list.Append() = std::move(converted.GetValue());
            }
            call.result.GetValue() = std::move(list);
        } else {
            call.result = ToValue(*registry_, answer);
        }
    }

    void Release(void*) noexcept override {}
    // Points at the copy held inside this object, so the address is good only while the invoker
    // lives.
    const void* Target() const noexcept override { return &handler_; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    void Destroy() noexcept override { delete this; }

private:
    // Private so that the object ends through Destroy, which runs delete this; an instance must
    // therefore come from new.
    ~ValueRouteInvoker() = default;

    const BindingRegistry* registry_;
    Handler handler_;
};

template <typename Plugin, typename Argument>
class TextMemberRouteInvoker final : public RouteInvoker {
public:
    using Member = CallResult (Plugin::*)(Argument);
    static_assert(std::is_same_v<std::remove_cvref_t<Argument>, std::string>,
                  "the member handler takes the path parameter as a std::string");

    TextMemberRouteInvoker(const BindingRegistry& registry, const BindingFunctionInfo& function,
                           Plugin& plugin, Member member)
        : registry_(&registry), function_(&function), plugin_(&plugin), member_(member) {}

    void* Prepare(CallResult& call, std::span<const Value> arguments, std::uint32_t) override {
        // With no bound argument the conversion still runs, on the empty value, and decides itself
        // whether that is acceptable.
        const Value& input = arguments.empty() ? Value::Empty() : arguments.front();
        const std::string_view name =
            function_->arguments.empty() ? std::string_view{} : function_->arguments.front().name;
        // Lives on the heap because it has to survive until Release, past the end of this method.
        auto* text = new std::string();
        FromValue(*registry_, call.result, input, *text, name);
        if (!call.result.Ok()) {
            // The caller gets null on failure, so the string has to be freed here or nobody could
            // reach it.
            delete text;
            return nullptr;
        }
        return text;
    }

    void Invoke(CallResult& call, void* arguments, std::uint32_t) override {
        std::string empty;
        // A null block becomes an empty local string, which also gives the member an lvalue to
        // bind to.
        std::string& text = arguments == nullptr ? empty : *static_cast<std::string*>(arguments);
        // Replaces the entire call, so status, headers and anything recorded earlier come from the
        // plug-in's answer.
        call = (plugin_->*member_)(text);
    }

    // The cast must name the type that Prepare allocated; deleting null does nothing.
    void Release(void* arguments) noexcept override { delete static_cast<std::string*>(arguments); }
    const void* Target() const noexcept override { return &member_; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    void Destroy() noexcept override { delete this; }

private:
    ~TextMemberRouteInvoker() = default;

    const BindingRegistry* registry_;
    const BindingFunctionInfo* function_;
    Plugin* plugin_;
    Member member_;
};

}  // namespace Zarn::Runtime
