/*
 * Answers one host request by finding its route, binding the arguments, letting the route's
 * invoker prepare and run the handler, and writing the outcome. Control passes from HandleRequest
 * through DispatchRequest to CallFunction, and a stage that cannot go on writes a failure instead.
 * One CallResult travels through binding, preparing and invoking, so a failure in one step skips
 * those after it.
 */
#include "runtime/rest/host_request_handler.h"

#include <string>
#include <vector>

#include "runtime/binding/registry.h"
#include "runtime/binding/value.h"
#include "runtime/rest/argument_binding.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/compiled_route.h"
#include "runtime/rest/http_method.h"
#include "runtime/rest/response_writer.h"
#include "runtime/rest/route_context.h"
#include "runtime/rest/route_info.h"
#include "runtime/rest/route_selection.h"
#include "runtime/support/host_call_guard.h"

namespace Zarn::Runtime {

namespace {

constexpr std::string_view kInvalidFunction = "Invalid function";
constexpr std::uint32_t kNotFound = 404;
// Used when an exception ended the request; a request without a usable route or invoker gets 404
// instead.
constexpr std::uint32_t kInternalError = 500;

void AnswerFailure(HostResponse& response, std::string_view message, std::uint32_t status,
                   const BindingRegistry* registry) noexcept {
    CallResult call;
    try {
        call.Fail(message, status);
    } catch (...) {
        // The message could not even be stored; an error flag with the
        // status still tells the host that the call failed.
        response.failed = 1;
        response.status = status;
        return;
    }
    WriteResponse(response, call, registry);
}

// Frees a prepared argument block on every way out of a call.
class PreparedArguments {
public:
    explicit PreparedArguments(RouteInvoker& invoker) noexcept : invoker_(&invoker) {}
    // Release also runs with a null block, when binding failed or Prepare threw, so an invoker has
    // to accept null here.
    ~PreparedArguments() { invoker_->Release(block_); }
    // A copy would release the same block a second time.
    PreparedArguments(const PreparedArguments&) = delete;
    PreparedArguments& operator=(const PreparedArguments&) = delete;

    // Returned by reference so that what Prepare yields lands where the destructor finds it.
    void*& Block() noexcept { return block_; }

private:
    RouteInvoker* invoker_;
    void* block_ = nullptr;
};

}  // namespace

void CallFunction(HostResponse& response, const HostRequest& request, const RequestMatch& match) {
    const BindingFunctionInfo* function = match.function;
    const BindingRegistry* registry = function == nullptr ? nullptr : function->owner;
    // The tests run left to right, so the route is known to be non-null before its invoker is
    // read.
    if (function == nullptr || match.route == nullptr || match.route->invoker == nullptr) {
        AnswerFailure(response, kInvalidFunction, kNotFound, registry);
        return;
    }
    RouteInvoker& invoker = *match.route->invoker;
    CallResult call;
    std::vector<Value> arguments(function->arguments.size());
    BindArguments(request, match, arguments, call.result);
    // Declared after the argument values and the call result, so it is destroyed before them and
    // the block is released while both still exist.
    PreparedArguments prepared(invoker);
    if (call.Ok()) {
        prepared.Block() = invoker.Prepare(call, arguments, request.handle);
        // Prepare can record a failure of its own in the call; the handler is then skipped, but
        // the block is still released.
        if (call.Ok()) {
            invoker.Invoke(call, prepared.Block(), request.handle);
        }
    }
    // Runs before the block is released, and for failed calls too, so binding and preparing errors
    // reach the host by the same path as a handler's answer.
    WriteResponse(response, call, registry);
}

void DispatchRequest(HostResponse& response, const HostRequest& request,
                     std::span<const CompiledRoute> routes) {
    ReleaseResponse(&response);
    response.release = &ReleaseResponse;

    RequestMatch match;
    // A std::string must not be built from a null pointer, so a missing path is matched as an
    // empty one.
    match.path = request.path == nullptr ? std::string() : std::string(request.path);
    match.method = HttpMethodFromCode(request.method);
    if (match.method == HttpMethod::Custom && request.customMethod != nullptr) {
        match.customMethod = request.customMethod;
    }
    if (!SelectRoute(match, routes)) {
        // No function was selected, so the registry is borrowed from the first route; it stays
        // null when the list is empty or that route has no function.
        const BindingRegistry* registry = nullptr;
        if (!routes.empty() && routes.front().function != nullptr) {
            registry = routes.front().function->owner;
        }
        AnswerFailure(response, kInvalidFunction, kNotFound, registry);
        return;
    }
    CallFunction(response, request, match);
}

void HandleRequest(HostResponse* response, const HostRequest* request) noexcept {
    if (response == nullptr) {
        return;
    }
    GuardHostCall(
        "Request",
        [&] {
            // A null request yields a null context, so the single test below covers both. The cast
            // is unchecked: the host must hand back the RouteContext that was registered.
            const auto* context = request == nullptr
                                      ? nullptr
                                      : static_cast<const RouteContext*>(request->functionContext);
            if (context == nullptr || context->route == nullptr) {
                ReleaseResponse(response);
                response->release = &ReleaseResponse;
                AnswerFailure(*response, kInvalidFunction, kNotFound, nullptr);
                return;
            }
            if (const CompiledRoute* compiled = StoredCompiledRoute(*context->route)) {
                DispatchRequest(*response, *request, std::span<const CompiledRoute>(compiled, 1));
                return;
            }
            // A route whose template was set without registration.
            const CompiledRoute route = CompileRoute(*context->route);
            // The span points at the local route, which lives until the dispatch has returned.
            DispatchRequest(*response, *request, std::span<const CompiledRoute>(&route, 1));
        },
        [&](const char* what) {
            // Whatever was half written is dropped and the host gets a
            // failure it can report.
            ReleaseResponse(response);
            response->release = &ReleaseResponse;
            AnswerFailure(*response, what, kInternalError, nullptr);
        });
}

}  // namespace Zarn::Runtime
