/*
 * Checks the table that holds one route per registered function and owns the invoker handed in
 * with it. Functions are registered first, and their records are then passed to Insert. Invokers
 * that count their own end into the fixture's counter show when ownership is over: at once for a
 * refused insertion, otherwise on Clear or when the table goes. The last test does insertions,
 * lookups and snapshots from several threads, and each function must still end up with a single
 * route.
 */
#include "runtime/rest/route_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/binding/registry.h"
#include "runtime/rest/call_result.h"

namespace Zarn::Runtime {
namespace {

// Counts its own destruction so the table's ownership can be checked.
class CountingInvoker final : public RouteInvoker {
public:
    explicit CountingInvoker(std::atomic<int>& destroyed) : destroyed_(&destroyed) {}

    // No test here runs a call, so the call steps do nothing.
    void* Prepare(CallResult&, std::span<const Value>, std::uint32_t) override { return nullptr; }
    void Invoke(CallResult&, void*, std::uint32_t) override {}
    void Release(void*) noexcept override {}
    const void* Target() const noexcept override { return this; }
    const TypeId& ResultKind() const noexcept override { return VoidTypeId(); }
    void Destroy() noexcept override {
        // Has to come before the delete, which ends the member that leads to the counter.
        destroyed_->fetch_add(1);
        delete this;
    }

private:
    // Private, so an invoker can only live on the heap and end through Destroy; otherwise it could
    // go uncounted.
    ~CountingInvoker() = default;
    std::atomic<int>* destroyed_;
};

class RouteTableTest : public ::testing::Test {
protected:
    RouteInvokerPtr NewInvoker() { return RouteInvokerPtr(new CountingInvoker(destroyed_)); }

    // Atomic because refused invokers are destroyed on several threads at once. Tables are local
    // to the test bodies, so they end before this counter does.
    std::atomic<int> destroyed_{0};
    BindingRegistry registry_;
};

TEST_F(RouteTableTest, CreatesOneRoutePerFunction) {
    RouteTable table(registry_);
    // Registered with three arguments, which is why the new route must start with three locations.
    BindingFunctionInfo& function = registry_.RegisterFunction("F", 3).Function();

    const RouteTable::Insertion first = table.Insert(function, NewInvoker());
    ASSERT_TRUE(first.created);
    ASSERT_NE(first.route, nullptr);
    EXPECT_EQ(first.route->function, &function);
    EXPECT_NE(first.route->invoker, nullptr);
    EXPECT_EQ(first.route->method, HttpMethod::None);
    EXPECT_EQ(first.route->argumentLocations,
              std::vector<ArgumentLocation>(3, ArgumentLocation::Any));

    // A second route for the same function keeps the first and drops the
    // offered invoker at once.
    const RouteTable::Insertion second = table.Insert(function, NewInvoker());
    EXPECT_FALSE(second.created);
    EXPECT_EQ(second.route, first.route);
    EXPECT_EQ(destroyed_.load(), 1);
    EXPECT_EQ(table.Size(), 1u);
    EXPECT_EQ(table.Find(&function), first.route);

    // Lookup by function name is exact, including case: "F" is found and "f" is not.
    const RouteContext* context = table.FindContext("F");
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->registry, &registry_);
    EXPECT_EQ(context->route, first.route);
    EXPECT_EQ(table.FindContext("G"), nullptr);
    EXPECT_EQ(table.FindContext("f"), nullptr);
}

TEST_F(RouteTableTest, SnapshotListsEveryRoute) {
    RouteTable table(registry_);
    std::vector<const RouteInfo*> created;
    for (const char* name : {"A", "B", "C"}) {
        created.push_back(
            table.Insert(registry_.RegisterFunction(name, 0).Function(), nullptr).route);
    }
    // The snapshot is compared as a set: both lists are sorted by address, so the test does not
    // depend on the order the table returns.
    std::vector<const RouteInfo*> snapshot = table.Snapshot();
    std::sort(snapshot.begin(), snapshot.end());
    std::sort(created.begin(), created.end());
    EXPECT_EQ(snapshot, created);
    EXPECT_EQ(table.Find(nullptr), nullptr);
}

TEST_F(RouteTableTest, InvokersEndWithTheTable) {
    {
        RouteTable table(registry_);
        table.Insert(registry_.RegisterFunction("A", 0).Function(), NewInvoker());
        table.Insert(registry_.RegisterFunction("B", 0).Function(), NewInvoker());
        EXPECT_EQ(destroyed_.load(), 0);
        // Clear ends the two invokers but leaves the table usable. The third one, added
        // afterwards, ends with the scope, which brings the count from 2 to 3.
        table.Clear();
        EXPECT_EQ(destroyed_.load(), 2);
        EXPECT_EQ(table.Size(), 0u);
        EXPECT_EQ(table.FindContext("A"), nullptr);
        table.Insert(registry_.RegisterFunction("C", 0).Function(), NewInvoker());
    }
    EXPECT_EQ(destroyed_.load(), 3);
}

// Lookups and insertions from several threads at once (run under the
// thread sanitizer preset to be meaningful).
TEST_F(RouteTableTest, ConcurrentInsertAndLookup) {
    constexpr int kThreads = 4;
    constexpr int kPerThread = 50;
    std::vector<BindingFunctionInfo*> functions;
    // All functions are registered before a thread starts, so the threads change only the table.
    // Their addresses are kept while more are registered, so the records must not move.
    for (int i = 0; i < kThreads * kPerThread; ++i) {
        functions.push_back(&registry_.RegisterFunction("F" + std::to_string(i), 1).Function());
    }
    RouteTable table(registry_);
    std::vector<std::thread> threads;
    std::atomic<int> created{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // Each thread starts 50 functions further on and wraps round at 200: thread 3 begins
            // at 150 and reaches 0 after 199. So the threads win some insertions and lose others.
            for (int i = 0; i < kThreads * kPerThread; ++i) {
                // Every thread offers every function; exactly one wins each.
                BindingFunctionInfo& function = *functions[(i + t * kPerThread) % functions.size()];
                if (table.Insert(function, NewInvoker()).created) {
                    created.fetch_add(1);
                }
                // The route must be visible right after Insert, whichever thread created it. A
                // failing ASSERT returns only from this lambda and so ends just this thread's
                // loop.
                const RouteInfo* route = table.Find(&function);
                ASSERT_NE(route, nullptr);
                ASSERT_EQ(route->function, &function);
                ASSERT_NE(table.FindContext(function.name), nullptr);
                (void)table.Snapshot();
            }
        });
    }
    // The totals are final only after the join, and the threads use locals of this test by
    // reference.
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(created.load(), kThreads * kPerThread);
    EXPECT_EQ(table.Size(), static_cast<std::size_t>(kThreads * kPerThread));
    // With 4 threads and 200 functions there are 800 offers. 200 become routes and still live in
    // the table; the other 600, which is 3 * 4 * 50, have been destroyed.
    EXPECT_EQ(destroyed_.load(), (kThreads - 1) * kThreads * kPerThread);
}

}  // namespace
}  // namespace Zarn::Runtime
