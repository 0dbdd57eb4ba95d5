// HandleRequest, as the host calls it, on a test registry whose functions
// take arguments from every location (any, query, path, header, body) and
// of many types, fed arbitrary methods, paths, query strings, headers,
// content types, bodies and named arguments.
//
// Checks: the answer is always well formed (the release operation set, an
// error text exactly when the call failed), every prepared argument block
// is released exactly once, releasing the response zeroes it, and the
// plug-in's allocation counters and value pages are back at their baseline
// after each request.
#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/abi/argument_location.h"
#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/binding/binding_type.h"
#include "runtime/binding/registry.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/response_writer.h"
#include "runtime/rest/route_context.h"
#include "runtime/rest/route_invoker.h"
#include "runtime/rest/route_table.h"

using namespace KelFuzz;

namespace {

// Tally for one route, running for the whole process, so a check has to compare differences and
// not the raw numbers. A refused call raises prepared but not released, because no block comes out
// of it.
struct Calls {
    int prepared = 0;
    int released = 0;
};

// Answers with the bound arguments as a collection, so that whatever the
// binding produced also goes through the response writer.
class EchoInvoker final : public RouteInvoker {
public:
    explicit EchoInvoker(Calls& calls) noexcept : calls_(&calls) {}

    // Counts before it decides, so a refusal shows as prepared too. A GetItem call whose id is
    // bound as the string "fail" ends here with status 409 and a null block; an id of another
    // value goes on to be copied.
    void* Prepare(CallResult& call, std::span<const Value> arguments, std::uint32_t) override {
        ++calls_->prepared;
        if (!arguments.empty() && arguments[0].Kind() == ValueKind::String &&
            arguments[0].GetString() == "fail") {
            call.Fail("refused", 409);
            return nullptr;
        }
        // The block is handed over as an untyped pointer. Invoke and Release cast it back to
        // Value, so the type allocated here and the type in those casts must stay the same.
        auto* block = new Value;
        for (const Value& argument : arguments) {
            block->Append() = argument;
        }
        return block;
    }
    void Invoke(CallResult& call, void* arguments, std::uint32_t) override {
        // Copies out of the block and does not move from it or keep a pointer to it, so the result
        // stays valid once Release has deleted the block.
        call.result.GetValue() = *static_cast<Value*>(arguments);
        call.status = 200;
        call.headers["x-echo"] = "1";
    }
    void Release(void* arguments) noexcept override {
        // Null stands for a refused Prepare and is not counted; deleting null does nothing, so
        // such a call leaves the tally at prepared 1, released 0.
        if (arguments != nullptr) {
            ++calls_->released;
        }
        delete static_cast<Value*>(arguments);
    }
    // Differs from route to route, since the registry constructor gives each invoker its own
    // Calls.
    const void* Target() const noexcept override { return calls_; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    void Destroy() noexcept override { delete this; }

private:
    // Private, so an invoker can only live on the heap and outside code has to end it through
    // Destroy.
    ~EchoInvoker() = default;
    // Not owned; the Calls must outlive the invoker.
    Calls* calls_;
};

// One declared argument of a test route. Its position in RouteSpec::arguments is the index under
// which type, name and location are registered.
struct Argument {
    const char* name;
    BindingTypeRef type;
    ArgumentLocation location;
    bool optional;
};

// Plain description of a route, from which the Registry constructor makes a registered function
// and its RouteInfo.
struct RouteSpec {
    const char* name;
    const char* pathTemplate;
    HttpMethod method;
    std::vector<Argument> arguments;
};

using C = BindingTypeCode;
using L = ArgumentLocation;

// The position of an entry here is also its index in Registry::calls, and the fuzz target relies
// on that to tell which handler ran. Adding a route is enough to have it registered and picked,
// but the snapshot arrays in LLVMFuzzerTestOneInput have room for eight.
const std::vector<RouteSpec>& Specs() {
    static const std::vector<RouteSpec> specs{
        {"GetItem",
         "/items/{id}",
         HttpMethod::Get,
         {{"id", {C::String}, L::Path, false},
          {"n", {C::Int32}, L::Query, true},
          {"flag", {C::Bool}, L::Any, true},
          {"x-token", {C::String}, L::Header, true}}},
        {"PostItemBody",
         "/items/{id}/body",
         HttpMethod::Post,
         {{"id", {C::UInt64}, L::Path, false}, {"payload", {C::Object}, L::Body, false}}},
        {"PutRest",
         "/r/{+rest}",
         HttpMethod::Put,
         {{"rest", {C::String}, L::Path, false},
          {"d", {C::Double}, L::Any, true},
          {"list", {C::Vector, C::Int32}, L::Query, true},
          {"small", {C::UInt8}, L::Any, true}}},
        {"AnyLiteral",
         "/lit",
         HttpMethod::None,
         {{"v", {C::Object}, L::Any, true},
          {"b", {C::Blob}, L::Any, true},
          {"m", {C::Map, C::String}, L::Any, true},
          {"i16", {C::Int16}, L::Header, true},
          {"body", {C::Vector, C::Double}, L::Body, true}}},
        {"CustomFragment",
         "/doc{#part}",
         HttpMethod::Custom,
         {{"part", {C::String}, L::Path, false}, {"f", {C::Float}, L::Any, false}}},
    };
    return specs;
}

// The member order matters: routes is constructed from registry, so registry has to come first.
// The tallies sit in a deque because emplace_back leaves references to earlier elements valid, and
// the invokers keep pointers to them.
struct Registry {
    BindingRegistry registry;
    RouteTable routes{registry};
    std::deque<Calls> calls;

    Registry() {
        for (const RouteSpec& entry : Specs()) {
            BindingFunctionBuilder builder =
                registry.RegisterFunction(entry.name, entry.arguments.size());
            for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
                builder.SetArgument(i, entry.arguments[i].type, entry.arguments[i].optional);
                builder.DescribeArgument(entry.arguments[i].name, {});
            }
            Calls& recorded = calls.emplace_back();
            // Insert takes ownership of the invoker and gives back the route, whose path, method
            // and argument locations are then filled in from the spec.
            RouteInfo* route =
                routes.Insert(builder.Function(), RouteInvokerPtr(new EchoInvoker(recorded))).route;
            route->pathTemplate = entry.pathTemplate;
            route->method = entry.method;
            // The request builder offers the same "REPORT" text as a custom method, so this route
            // can be matched without the fuzzer having to guess the name.
            if (entry.method == HttpMethod::Custom) {
                route->customMethodName = "REPORT";
            }
            for (std::size_t i = 0; i < entry.arguments.size(); ++i) {
                route->argumentLocations[i] = entry.arguments[i].location;
            }
        }
    }
};

Registry& TheRegistry() {
    static Registry* registry = new Registry;  // lives for the whole process
    return *registry;
}

// Indexed 0 to 8 by the fuzz target; a change in length needs the range there changed too.
const char* const kContentTypes[] = {
    "",
    "application/json",
    "application/vnd.api+json",
    "application/x-msgpack",
    "APPLICATION/X-MSGPACK; charset=binary",
    "application/x-msgpack-ext",
    "application/x-yaml",
    "text/x-yaml",
    "text/plain",
};

// Holds the argument names used in Specs, plus a differently cased one, an empty one and an
// unknown one. The ranges that index it (0 to 18 for headers, 19 as the null name for named
// arguments) depend on its 19 entries.
const char* const kNames[] = {"id",   "n",     "flag",    "x-token", "payload", "rest", "d",
                              "list", "small", "v",       "b",       "m",       "i16",  "body",
                              "part", "f",     "X-Token", "",        "zz"};

// Named arguments are host values of the scalar and text kinds, or a small
// collection, as a host would pass them.
void BuildNamedValue(FuzzedDataProvider& in, HostValue& out, std::deque<std::string>& texts) {
    // Starts from a zeroed value, so case 0 leaves it empty and the other cases set just the kind
    // and its payload.
    out = HostValue{};
    switch (in.ConsumeIntegralInRange<int>(0, 6)) {
        case 0:
            break;
        case 1:
            out.kind = HostValueKind::Bool;
            out.payload.boolean = in.ConsumeIntegral<std::uint8_t>();
            break;
        case 2:
            out.kind = HostValueKind::Signed;
            out.payload.signedValue = in.ConsumeIntegral<std::int64_t>();
            break;
        case 3:
            out.kind = HostValueKind::Unsigned;
            out.payload.unsignedValue = in.ConsumeIntegral<std::uint64_t>();
            break;
        case 4:
            out.kind = HostValueKind::Float;
            out.payload.floatValue = in.ConsumeFloatingPoint<double>();
            break;
        case 5: {
            out.kind = HostValueKind::StringBorrowed;
            // The host value only borrows the text, so the string is parked in texts, which must
            // outlive the request. A deque does not move its strings on push_back; in a vector,
            // growth could leave pointers to short strings dangling.
            texts.push_back(in.ConsumeRandomLengthString(32));
            out.payload.string.text = texts.back().c_str();
            // The text may contain NUL bytes, so the length can be more than a C string read would
            // find: "a", NUL, "b" gives 3, where strlen gives 1.
            out.payload.string.length = static_cast<std::uint32_t>(texts.back().size());
            break;
        }
        default:
            out.kind = HostValueKind::BlobBorrowed;
            texts.push_back(in.ConsumeRandomLengthString(16));
            out.payload.blob.bytes = reinterpret_cast<const std::uint8_t*>(texts.back().data());
            out.payload.blob.count = static_cast<std::uint32_t>(texts.back().size());
            break;
    }
}

}  // namespace

// Builds the registry and the specs before the first input, so their cost and allocations fall
// outside the fuzzed calls.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    (void)TheRegistry();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Registry& registry = TheRegistry();
    // Declared after the registry is fetched, so that its lasting allocations belong to the
    // baseline, and before the other locals, so that its destructor compares the counters after
    // they are gone.
    BaselineGuard baseline;
    FuzzedDataProvider in(data, size);

    // The upper bound is inclusive on purpose: with five specs, 5 selects no route and the request
    // goes out with a null function context.
    const std::size_t which = in.ConsumeIntegralInRange<std::size_t>(0, Specs().size());
    const RouteContext* context =
        which < Specs().size() ? registry.routes.FindContext(Specs()[which].name) : nullptr;

    std::deque<std::string> texts;
    std::vector<HostHeader> headers(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (HostHeader& header : headers) {
        const bool known = in.ConsumeBool();
        texts.push_back(known ? kNames[in.ConsumeIntegralInRange<std::size_t>(0, 18)]
                              : in.ConsumeRandomLengthString(12));
        header.name = texts.back().c_str();
        texts.push_back(in.ConsumeRandomLengthString(24));
        header.value = texts.back().c_str();
    }
    std::vector<HostNamedArgument> named(in.ConsumeIntegralInRange<std::size_t>(0, 4));
    for (HostNamedArgument& argument : named) {
        const int pick = in.ConsumeIntegralInRange<int>(0, 19);
        // A pick of 19 passes a null name; 0 to 18 index the table directly.
        argument.name = pick == 19 ? nullptr : kNames[pick % 19];
        BuildNamedValue(in, argument.value, texts);
    }

    HostRequest request{};
    // Drawn independently of the chosen route, so the request's method may disagree with the one
    // registered.
    request.method = in.ConsumeIntegralInRange<std::uint32_t>(0, 9);
    texts.push_back(in.ConsumeBool() ? "REPORT" : in.ConsumeRandomLengthString(8));
    request.customMethod = in.ConsumeBool() ? texts.back().c_str() : nullptr;
    texts.push_back(in.ConsumeRandomLengthString(200));  // path, query string included
    request.path = texts.back().c_str();
    const int contentType = in.ConsumeIntegralInRange<int>(-1, 8);
    texts.push_back(contentType < 0 ? in.ConsumeRandomLengthString(40)
                                    : std::string(kContentTypes[contentType]));
    request.contentType = in.ConsumeBool() ? texts.back().c_str() : nullptr;
    request.functionContext = const_cast<RouteContext*>(context);
    // An empty list is passed as a null pointer with count 0, as data() of an empty vector need
    // not be null.
    request.headers = headers.empty() ? nullptr : headers.data();
    request.headerCount = static_cast<std::uint32_t>(headers.size());
    request.namedArguments = named.empty() ? nullptr : named.data();
    request.namedArgumentCount = static_cast<std::uint32_t>(named.size());
    request.handle = in.ConsumeIntegral<std::uint32_t>();
    // The body is the rest, in a block of exactly its length.
    const std::vector<std::uint8_t> rest = in.ConsumeRemainingBytes<std::uint8_t>();
    // With no slack behind the bytes, a read past bodyLength leaves the allocation, where ASan can
    // report it. An empty body is a null pointer with length 0.
    std::unique_ptr<std::uint8_t[]> body(rest.empty() ? nullptr : new std::uint8_t[rest.size()]);
    if (!rest.empty()) {
        std::memcpy(body.get(), rest.data(), rest.size());
    }
    request.body = body.get();
    request.bodyLength = static_cast<std::uint32_t>(rest.size());

    // Snapshots of the running tallies. If a route stood at 3 prepared and then at 4, this request
    // accounts for 1.
    std::array<int, 8> preparedBefore{};
    std::array<int, 8> releasedBefore{};
    for (std::size_t i = 0; i < registry.calls.size(); ++i) {
        preparedBefore[i] = registry.calls[i].prepared;
        releasedBefore[i] = registry.calls[i].released;
    }

    HostResponse response{};
    HandleRequest(&response, &request);

    Require(response.release == &ReleaseResponse, "response without its release operation");
    Require((response.failed != 0) == (response.errorText != nullptr),
            "error text and failure flag disagree");
    Require(response.failed == 0 || response.result.kind == HostValueKind::Empty,
            "a failed answer carries a result");
    for (std::size_t i = 0; i < registry.calls.size(); ++i) {
        const int prepared = registry.calls[i].prepared - preparedBefore[i];
        const int released = registry.calls[i].released - releasedBefore[i];
        Require(prepared <= 1, "arguments prepared more than once");
        // Only an upper limit, because a refused call legitimately ends with 1 prepared and 0
        // released.
        Require(released <= prepared, "arguments released more often than prepared");
        // When which is past the last spec, no index equals it, so a single Prepare on any route
        // fails here.
        Require(prepared == 0 || i == which, "another route's handler was called");
    }
    // Success demands exactly one of each. The bound on which also keeps the lookups below inside
    // registry.calls when no route was selected.
    if (response.failed == 0 && which < Specs().size()) {
        const int prepared = registry.calls[which].prepared - preparedBefore[which];
        const int released = registry.calls[which].released - releasedBefore[which];
        Require(prepared == 1 && released == 1, "a successful call did not release its arguments");
    }
    // Has to run before the function returns, because the baseline guard would otherwise count
    // what the response still holds.
    response.release(&response);
    static const HostResponse zero{};
    // Compares the whole struct byte by byte, so a pointer, count or flag left behind by the
    // release is noticed.
    Require(std::memcmp(&response, &zero, sizeof response) == 0, "released response not zeroed");
    return 0;
}
