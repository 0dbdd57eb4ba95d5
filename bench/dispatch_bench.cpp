// One full request round trip through the host's entry point, as the host
// does it: HandleRequest with a zeroed response, then the response's own
// release operation. "plugin_allocs/req" counts the blocks taken from the
// plug-in's allocation functions per request (in this process the standard
// containers use the ordinary heap and are not part of that figure).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/memory_stats.h"
#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"
#include "runtime/memory/allocator.h"
#include "runtime/rest/call_result.h"
#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/route_registration.h"
#include "runtime/rest/route_table.h"

namespace {

using namespace Zarn::Runtime;

enum class BenchKind : std::int32_t { Eula = 1, TermsOfUse = 2 };

struct BenchRecord {
    std::string id;
    BenchKind kind = BenchKind::Eula;
    std::string text;
};

class BenchPlugin {
public:
    CallResult Accept(const std::string& id) {
        CallResult call;
        // Only "2" succeeds; another identifier ends in a failed call with status 404. The two
        // POST benchmarks use this to reach either outcome through the same route.
        if (id != "2") {
            call.Fail("No record with ID " + id, 404);
        }
        return call;
    }
};

// A registry with the plug-in's two route shapes: a literal GET answering a
// list of two records and a POST with one path capture.
struct BenchApi {
    BenchApi() {
        RegisterEnum<BenchKind>(registry, "BenchKind")
            .Enumerator("Eula", BenchKind::Eula)
            .Enumerator("TermsOfUse", BenchKind::TermsOfUse);
        RegisterStruct<BenchRecord>(registry, "BenchRecord")
            .Member("id", &BenchRecord::id)
            .Member("kind", &BenchRecord::kind)
            .Member("text", &BenchRecord::text);
        // The lambda returns the vector by value, so each request copies both records. It also
        // holds this pointer, so a BenchApi must stay where it was built.
        AddGetRoute(routes, tags, "/kel-license-agreement/v1/agreements",
                    [this] { return records; });
        AddPostRoute(routes, tags, "/kel-license-agreement/v1/agreements/{id}/accept", plugin,
                     &BenchPlugin::Accept)
            .AddPathParameter("id", "");
    }

    // Members are built in the order declared, so the registry must stay above the route table
    // that is constructed from it. The plug-in and the records are ready as well by the time the
    // constructor body registers routes.
    BindingRegistry registry;
    RouteTable routes{registry};
    const std::vector<std::string> tags{"Plugins"};
    BenchPlugin plugin;
    std::vector<BenchRecord> records{
        {"1", BenchKind::Eula, std::string(600, 'e')},
        {"2", BenchKind::TermsOfUse, std::string(900, 't')},
    };
};

// One instance for the whole process keeps the route contexts handed out by FindContext valid
// across benchmarks.
BenchApi& Api() {
    static BenchApi api;
    return api;
}

// Measures one fixed request over and over and derives the memory counters from two snapshots
// around the loop. The path says what is requested, while the function name picks the route's
// context directly, so the two must belong to the same route.
void RoundTrip(benchmark::State& state, std::uint32_t method, const char* path,
               const char* function) {
    HostRequest request{};
    request.method = method;
    request.path = path;
    // The request's field is not a pointer to const, hence the cast. This call also builds the
    // shared routes if they do not exist yet, which must happen before the first snapshot or
    // registration would count as request memory.
    request.functionContext = const_cast<RouteContext*>(Api().routes.FindContext(function));
    request.contentType = "";
    if (request.functionContext == nullptr) {
        state.SkipWithError("route not registered");
        return;
    }
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    for (auto _ : state) {
        // Each pass starts from a zeroed response, as nothing from the one just released may carry
        // over.
        HostResponse response{};
        HandleRequest(&response, &request);
        benchmark::DoNotOptimize(response.result.kind);
        // HandleRequest fills in this function pointer. The call must come after the last use of
        // the response and once for each response, or its blocks would show up in the live block
        // figure.
        response.release(&response);
    }
    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    const double iterations = static_cast<double>(state.iterations());
    // An average over all passes: 5000 allocations in 1000 iterations give 5 per request.
    state.counters["plugin_allocs/req"] =
        static_cast<double>(after.allocations - before.allocations) / iterations;
    state.counters["plugin_bytes/req"] =
        static_cast<double>(after.bytesAllocated - before.bytesAllocated) / iterations;
    // Compares the blocks still held after the loop with those held before. With 120 taken and 20
    // freed before, and 620 and 519 after, the figure is 101 - 100 = 1. It is a total, not a share
    // per request.
    state.counters["live_blocks_delta"] = static_cast<double>((after.allocations - after.frees) -
                                                              (before.allocations - before.frees));
}

void BM_Dispatch_LiteralGetList(benchmark::State& state) {
    RoundTrip(state, 2, "/kel-license-agreement/v1/agreements",
              "GetKelLicenseAgreementV1Agreements");
}
BENCHMARK(BM_Dispatch_LiteralGetList);

void BM_Dispatch_TemplatedPostAccept(benchmark::State& state) {
    RoundTrip(state, 6, "/kel-license-agreement/v1/agreements/2/accept",
              "PostKelLicenseAgreementV1AgreementsByIdAccept");
}
BENCHMARK(BM_Dispatch_TemplatedPostAccept);

// The path fits the same template as the accepted case, so the request still reaches the handler,
// which builds the error message for ID 7.
void BM_Dispatch_TemplatedPostNotFound(benchmark::State& state) {
    RoundTrip(state, 6, "/kel-license-agreement/v1/agreements/7/accept",
              "PostKelLicenseAgreementV1AgreementsByIdAccept");
}
BENCHMARK(BM_Dispatch_TemplatedPostNotFound);

// Sends a query string to a route that was registered without parameters, using the same context
// as the plain list request.
void BM_Dispatch_LiteralWithQueryInvalid(benchmark::State& state) {
    RoundTrip(state, 2, "/kel-license-agreement/v1/agreements?x=1",
              "GetKelLicenseAgreementV1Agreements");
}
BENCHMARK(BM_Dispatch_LiteralWithQueryInvalid);

// Ten thousand requests of each shape in turn after a short warm-up: what
// the plug-in's allocation figures hold afterwards beyond what they held
// before is memory kept per request.
void BM_Dispatch_RetainedAfter10000Requests(benchmark::State& state) {
    struct Shape {
        std::uint32_t method;
        const char* path;
        const char* function;
    };
    const Shape shapes[] = {
        {2, "/kel-license-agreement/v1/agreements", "GetKelLicenseAgreementV1Agreements"},
        {6, "/kel-license-agreement/v1/agreements/2/accept",
         "PostKelLicenseAgreementV1AgreementsByIdAccept"},
        {6, "/kel-license-agreement/v1/agreements/7/accept",
         "PostKelLicenseAgreementV1AgreementsByIdAccept"},
    };
    // Prepared once and reused for all rounds. They only point at string literals and at contexts
    // of the static BenchApi, both of which outlive the loop.
    HostRequest requests[3]{};
    for (std::size_t i = 0; i < 3; ++i) {
        requests[i].method = shapes[i].method;
        requests[i].path = shapes[i].path;
        requests[i].functionContext =
            const_cast<RouteContext*>(Api().routes.FindContext(shapes[i].function));
        requests[i].contentType = "";
        if (requests[i].functionContext == nullptr) {
            state.SkipWithError("route not registered");
            return;
        }
    }
    // The count is in rounds, each sending all three shapes once, so serve(10) makes 30 requests.
    auto serve = [&requests](int count) {
        for (int n = 0; n < count; ++n) {
            for (HostRequest& request : requests) {
                HostResponse response{};
                HandleRequest(&response, &request);
                benchmark::DoNotOptimize(response.result.kind);
                response.release(&response);
            }
        }
    };
    constexpr int kRequests = 10000;
    double retainedBytes = 0;
    double retainedBlocks = 0;
    for (auto _ : state) {
        // Whatever is allocated once and then kept by the first requests is taken here, before the
        // first snapshot, and so does not pass for memory kept per request.
        serve(10);
        PluginMemoryStats before{};
        ReadMemoryStats(&before);
        serve(kRequests);
        PluginMemoryStats after{};
        ReadMemoryStats(&after);
        // Each holding becomes a double before the two are subtracted, so a process that holds
        // less afterwards gives a negative figure instead of a wrapped one.
        retainedBytes = static_cast<double>(after.bytesAllocated - after.bytesFreed) -
                        static_cast<double>(before.bytesAllocated - before.bytesFreed);
        retainedBlocks = static_cast<double>(after.allocations - after.frees) -
                         static_cast<double>(before.allocations - before.frees);
    }
    // The 30000 measured requests; the warm-up is left out, as it is in the two figures below.
    state.counters["requests"] = 3.0 * kRequests;
    state.counters["retained_bytes"] = retainedBytes;
    state.counters["retained_blocks"] = retainedBlocks;
}
// One iteration is enough, since a pass already makes its thousands of requests. The retained
// figures are overwritten rather than summed, so with more passes only the last would be reported.
BENCHMARK(BM_Dispatch_RetainedAfter10000Requests)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
