/*
 * Lets a test register a route, send it a request and look at what arrived. TestRoutes::Add
 * creates a Calls record and gives its address to a RecordingInvoker; Prepare, Invoke and Release
 * then note themselves in that record, and CallsOf finds it again through Target. The invoker only
 * borrows the record, so the TestRoutes object has to outlive the calls made through its routes.
 * RequestBuilder works apart from this: it gathers the parts of a request, and Build lays them out
 * as the raw pointers and lengths of a HostRequest.
 */
#pragma once
// A registry with routed functions of any argument shape, whose handler
// records the bound argument values, for the binding and dispatch tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/abi/argument_location.h"
#include "runtime/abi/host_request.h"
#include "runtime/binding/binding_type.h"
#include "runtime/binding/registry.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/compiled_route.h"
#include "runtime/rest/http_method.h"
#include "runtime/rest/request_match.h"
#include "runtime/rest/route_invoker.h"
#include "runtime/rest/route_table.h"

namespace Zarn::Runtime::RestTesting {

struct ArgumentSpec {
    std::string name;
    BindingTypeCode code = BindingTypeCode::String;
    ArgumentLocation location = ArgumentLocation::Any;
    bool optional = false;
};

// What the handler of a test route saw and how it answers.
struct Calls {
    // A failing Prepare still counts as prepared, and Release counts only non-null blocks, so
    // after such a failure prepared runs ahead of both other counters.
    int prepared = 0;
    int invoked = 0;
    int released = 0;
    // Replaced by each Prepare, so only the latest call's arguments can be checked.
    std::vector<Value> lastArguments;
    std::uint32_t lastHandle = 0;
    // Runs in Invoke; by default the call answers the string "ok".
    std::function<void(CallResult&)> answer;
    // When set, Prepare fails with this text.
    std::string prepareError;
};

class RecordingInvoker final : public RouteInvoker {
public:
    explicit RecordingInvoker(Calls& calls) noexcept : calls_(&calls) {}

    void* Prepare(CallResult& call, std::span<const Value> arguments,
                  std::uint32_t handle) override {
        // Recording comes before the error check, so a test that sets prepareError can still see
        // what was bound.
        ++calls_->prepared;
        calls_->lastArguments.assign(arguments.begin(), arguments.end());
        calls_->lastHandle = handle;
        if (!calls_->prepareError.empty()) {
            call.Fail(calls_->prepareError);
            return nullptr;
        }
        // Stands in for a real argument block. Nothing reads the 7; Invoke only wants a non-null
        // pointer. Release deletes the block as an int, so the two types must change together.
        return new int(7);
    }
    void Invoke(CallResult& call, void* arguments, std::uint32_t) override {
        ++calls_->invoked;
        // Prepare returns null only when it fails, so a null here means that Invoke ran after a
        // failed Prepare.
        EXPECT_NE(arguments, nullptr);
        if (calls_->answer) {
            calls_->answer(call);
        } else {
            call.result.GetValue().SetString("ok");
        }
    }
    void Release(void* arguments) noexcept override {
        if (arguments != nullptr) {
            ++calls_->released;
        }
        delete static_cast<int*>(arguments);
    }
    const void* Target() const noexcept override { return calls_; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    // The destructor is private, so an invoker has to be made with new and ended through this
    // call.
    void Destroy() noexcept override { delete this; }

private:
    ~RecordingInvoker() = default;
    Calls* calls_;
};

class TestRoutes {
public:
    TestRoutes() = default;

    // Registers `name` with its arguments and a route; the returned record
    // stays valid as long as this object.
    RouteInfo& Add(std::string_view name, std::vector<ArgumentSpec> arguments,
                   std::string_view pathTemplate = {}, HttpMethod method = HttpMethod::None) {
        BindingFunctionBuilder builder = registry_.RegisterFunction(name, arguments.size());
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            builder.SetArgument(i, {arguments[i].code, BindingTypeCode::None, nullptr},
                                arguments[i].optional);
            builder.DescribeArgument(arguments[i].name, {});
        }
        // The unique_ptr keeps the record's address fixed when calls_ grows with a later Add; the
        // invoker holds that address.
        auto& calls = *calls_.emplace_back(std::make_unique<Calls>());
        RouteInfo* route =
            routes_.Insert(builder.Function(), RouteInvokerPtr(new RecordingInvoker(calls))).route;
        route->pathTemplate = std::string(pathTemplate);
        // The template is stored after Insert has run, so the compiled form has to be rebuilt from
        // it here.
        RecompileRoute(*route);
        route->method = method;
        for (std::size_t i = 0; i < arguments.size(); ++i) {
            // Writes by index, so the list must already have one slot per argument at this point.
            route->argumentLocations[i] = arguments[i].location;
        }
        return *route;
    }

    // Valid only for routes made by Add, because the cast takes Target to be a Calls record.
    // Routes registered in the same table by other means have other invokers.
    Calls& CallsOf(const RouteInfo& route) {
        return *static_cast<Calls*>(const_cast<void*>(route.invoker->Target()));
    }

    // A match as the route selection leaves it, with these captures.
    RequestMatch MatchFor(const RouteInfo& route, std::string_view path = {},
                          PathParameters captures = {}) const {
        RequestMatch match;
        match.path = std::string(path);
        match.function = route.function;
        match.route = &route;
        match.parameters = std::move(captures);
        return match;
    }

    BindingRegistry& Registry() noexcept { return registry_; }
    RouteTable& Routes() noexcept { return routes_; }

private:
    BindingRegistry registry_;
    // Must follow registry_, from which it is constructed. The records in calls_ go away before
    // this table does, so an invoker must not touch its record in Destroy.
    RouteTable routes_{registry_};
    std::vector<std::unique_ptr<Calls>> calls_;
};

// A HostRequest and the storage its pointers refer to.
class RequestBuilder {
public:
    RequestBuilder& Path(std::string path) {
        path_ = std::move(path);
        return *this;
    }
    RequestBuilder& Method(HttpMethod method) {
        method_ = static_cast<std::uint32_t>(method);
        return *this;
    }
    RequestBuilder& MethodCode(std::uint32_t code) {
        method_ = code;
        return *this;
    }
    RequestBuilder& Header(std::string name, std::string value) {
        headerTexts_.push_back(std::make_unique<std::pair<std::string, std::string>>(
            std::move(name), std::move(value)));
        return *this;
    }
    // Takes a value built by the caller; the builder never frees it.
    RequestBuilder& Named(const char* name, const HostValue& value) {
        named_.push_back({name, value});
        return *this;
    }
    RequestBuilder& Body(std::string contentType, std::string body) {
        contentType_ = std::move(contentType);
        body_ = std::move(body);
        // Tells an empty body from no body: Body(type, "") yields a non-null pointer with length
        // 0, while no call to Body yields null.
        hasBody_ = true;
        return *this;
    }
    RequestBuilder& Context(const void* context) {
        context_ = const_cast<void*>(context);
        return *this;
    }
    RequestBuilder& Handle(std::uint32_t handle) {
        handle_ = handle;
        return *this;
    }

    // The result points into the builder, so it holds only until the builder is changed, built
    // again or destroyed.
    const HostRequest& Build() {
        // Starting afresh keeps a second Build from listing the headers twice.
        headers_.clear();
        for (const auto& pair : headerTexts_) {
            headers_.push_back({pair->first.c_str(), pair->second.c_str()});
        }
        request_ = HostRequest{};
        request_.method = method_;
        request_.path = path_.c_str();
        request_.namedArguments = named_.empty() ? nullptr : named_.data();
        request_.namedArgumentCount = static_cast<std::uint32_t>(named_.size());
        request_.functionContext = context_;
        request_.headers = headers_.empty() ? nullptr : headers_.data();
        request_.headerCount = static_cast<std::uint32_t>(headers_.size());
        request_.contentType = contentType_.c_str();
        // Exactly body length bytes, with no terminator behind them, so that
        // the address sanitizer catches a read past the length.
        bodyBytes_ = std::make_unique<std::uint8_t[]>(body_.size());
        std::copy(body_.begin(), body_.end(), bodyBytes_.get());
        request_.body = hasBody_ ? bodyBytes_.get() : nullptr;
        request_.bodyLength = static_cast<std::uint32_t>(body_.size());
        request_.handle = handle_;
        return request_;
    }

private:
    std::uint32_t method_ = 0;
    std::string path_;
    std::vector<std::unique_ptr<std::pair<std::string, std::string>>> headerTexts_;
    std::vector<HostHeader> headers_;
    std::vector<HostNamedArgument> named_;
    std::string contentType_;
    std::string body_;
    bool hasBody_ = false;
    std::unique_ptr<std::uint8_t[]> bodyBytes_;
    void* context_ = nullptr;
    std::uint32_t handle_ = 0;
    HostRequest request_{};
};

}  // namespace Zarn::Runtime::RestTesting
