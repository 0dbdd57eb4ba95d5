// Requests on many host threads at once through one registry: the route
// table's lock, the page pool shared by every value tree, the allocation
// counters and the response writer all run concurrently here. Under the
// tsan preset a data race fails the test; everywhere the answers must be
// those of a single-threaded run and every allocation must come back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/memory_stats.h"
#include "runtime/binding/page_pool.h"
#include "runtime/binding/registry.h"
#include "runtime/memory/allocator.h"
#include "runtime/rest/compiled_route.h"
#include "runtime/rest/host_request_handler.h"
#include "runtime/rest/response_writer.h"
#include "runtime/rest/route_context.h"
#include "runtime/rest/route_invoker.h"
#include "runtime/rest/route_table.h"

namespace Zarn::Runtime {
namespace {

// Together 3200 requests. The handle t * 400 + i is different for each of them: thread 2 sends 805
// as its request number 5.
constexpr int kThreads = 8;
constexpr int kRequestsPerThread = 400;

// Shared by all threads through the one invoker. Relaxed increments are enough, because the totals
// are read only after the threads are joined, and join orders all their writes before that read.
struct Counts {
    std::atomic<int> prepared{0};
    std::atomic<int> released{0};
};

// Answers with a structure built from the bound id, so that every answer
// allocates strings, members and host records.
class EchoInvoker final : public RouteInvoker {
public:
    explicit EchoInvoker(Counts& counts) noexcept : counts_(&counts) {}

    // Copies the bound argument into a block of its own, which travels as an untyped pointer to
    // Invoke and then to Release. An empty argument list gives an empty value instead of a read
    // past the span.
    void* Prepare(CallResult&, std::span<const Value> arguments, std::uint32_t) override {
        counts_->prepared.fetch_add(1, std::memory_order_relaxed);
        auto* block = new Value;
        *block = arguments.empty() ? Value() : arguments[0];
        return block;
    }
    // Adds exactly three members, id, handle and list, which the threads check as a count of 3.
    // The argument block is only read here; Release frees it.
    void Invoke(CallResult& call, void* arguments, std::uint32_t handle) override {
        Value& answer = call.result.GetValue();
        answer.Member("id") = *static_cast<Value*>(arguments);
        answer.Member("handle").SetUnsigned(handle);
        for (int i = 0; i < 8; ++i) {
            answer.Member("list").Append().SetString("item " + std::to_string(i));
        }
    }
    // Null is accepted but not counted, so the released total equals the prepared one only if each
    // block made by Prepare comes back.
    void Release(void* arguments) noexcept override {
        if (arguments != nullptr) {
            counts_->released.fetch_add(1, std::memory_order_relaxed);
        }
        delete static_cast<Value*>(arguments);
    }
    const void* Target() const noexcept override { return counts_; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    // The destructor is private, so an invoker has to be created with new and ended through this
    // call.
    void Destroy() noexcept override { delete this; }

private:
    ~EchoInvoker() = default;
    Counts* counts_;
};

// The number by itself includes whatever else is alive, so it is useful only as a difference
// between two moments.
std::uint64_t LiveBlocks() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return stats.allocations - stats.frees;
}

TEST(DispatchStress, EightThreadsOfRequestsAnswerAsOneAndReturnEveryAllocation) {
    BindingRegistry registry;
    RouteTable routes(registry);
    Counts counts;
    {
        BindingFunctionBuilder builder = registry.RegisterFunction("GetThing", 1);
        builder.SetArgument(0, {BindingTypeCode::String}, false);
        builder.DescribeArgument("id", {});
        // The path template is set before RecompileRoute, so that the compiled form matches it.
        // The argument "id" is then taken from the path's {id}. All of this is finished before the
        // first thread starts.
        RouteInfo* route =
            routes.Insert(builder.Function(), RouteInvokerPtr(new EchoInvoker(counts))).route;
        route->pathTemplate = "/things/{id}";
        RecompileRoute(*route);
        route->method = HttpMethod::Get;
        route->argumentLocations[0] = ArgumentLocation::Path;
    }
    const RouteContext* context = routes.FindContext("GetThing");
    ASSERT_NE(context, nullptr);

    // Both baselines are taken after the registration, so the route's own blocks count as present
    // before and after the requests.
    const std::uint64_t before = LiveBlocks();
    const std::uint64_t pagesBefore = PagePool::Instance().Stats().pagesOutstanding;
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing it. Everything
        // else is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int i = 0; i < kRequestsPerThread; ++i) {
                // An id such as "3-17" occurs once in the whole run, so an answer mixed up with
                // another request's would show.
                const std::string id = std::to_string(t) + "-" + std::to_string(i);
                // Every fourth request misses the route and takes the error path.
                const std::string path = i % 4 == 3 ? "/other/" + id : "/things/" + id;
                // The request points into the path string, which lives until the end of this round
                // and so through the handling and the release.
                HostRequest request{};
                request.method = static_cast<std::uint32_t>(HttpMethod::Get);
                request.path = path.c_str();
                request.functionContext = const_cast<RouteContext*>(context);
                request.handle = static_cast<std::uint32_t>(t * kRequestsPerThread + i);
                HostResponse response{};
                HandleRequest(&response, &request);

                bool ok;
                if (i % 4 == 3) {
                    ok = response.failed == 1 && response.errorText != nullptr &&
                         std::strcmp(response.errorText, "Invalid function") == 0;
                } else {
                    // The kind is tested before the payload is read as a structure, and the count
                    // before entry 1 is touched.
                    ok = response.failed == 0 && response.result.kind == HostValueKind::Structure &&
                         response.result.payload.structure.count == 3;
                    if (ok) {
                        // Invoke adds "id" first, yet it is expected at index 1, which fits the
                        // order of the names: handle, id, list.
                        const HostStructEntry& first = response.result.payload.structure.entries[1];
                        ok = std::strcmp(first.name, "id") == 0 &&
                             std::strcmp(first.value.payload.string.text, id.c_str()) == 0;
                    }
                }
                if (!ok) {
                    wrong.fetch_add(1, std::memory_order_relaxed);
                }
                // Missed requests are released as well. This comes after the comparisons, which
                // read strings belonging to the response.
                response.release(&response);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }

    EXPECT_EQ(wrong.load(), 0);
    // A quarter of each thread's requests miss the route and never reach Prepare: 400 - 100 leaves
    // 300, times 8 threads makes 2400.
    const int answered = kThreads * (kRequestsPerThread - kRequestsPerThread / 4);
    EXPECT_EQ(counts.prepared.load(), answered);
    EXPECT_EQ(counts.released.load(), answered);
    EXPECT_EQ(LiveBlocks(), before);
    EXPECT_EQ(PagePool::Instance().Stats().pagesOutstanding, pagesBefore);
}

}  // namespace
}  // namespace Zarn::Runtime
