// Nothing thrown inside the plug-in reaches the host: every operation the
// host calls turns an exception into its failure value, the process goes on,
// and what the plug-in allocated is given back.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "runtime/abi/memory_stats.h"
#include "support/loaded_plugin.h"
#include "support/plugin_client.h"
#include "support/test_host.h"

namespace Zarn::TestSupport {
namespace {

#ifdef KEL_THROWING_PLUGIN_PATH

using ArmFn = void (*)(const char*);
using DeliveriesFn = int (*)();
using StatsFn = void (*)(PluginMemoryStats*);

class BoundaryGuardTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin_.IsOpen()) << plugin_.Error();
        arm_ = reinterpret_cast<ArmFn>(plugin_.Symbol("kel_throwing_plugin_arm"));
        deliveries_ =
            reinterpret_cast<DeliveriesFn>(plugin_.Symbol("kel_throwing_plugin_deliveries"));
        stats_ = reinterpret_cast<StatsFn>(plugin_.Symbol("kel_throwing_plugin_memory_stats"));
        ASSERT_NE(arm_, nullptr);
        ASSERT_NE(deliveries_, nullptr);
        ASSERT_NE(stats_, nullptr);
        arm_("");
        // One whole run and one failed load first, so that what the
        // libraries allocate for themselves on first use (and keep: the
        // first exception thrown, the first line on standard error) is not
        // mistaken for what a failed operation kept.
        ASSERT_TRUE(plugin_.Load());
        TestHost host;
        ASSERT_EQ(plugin_.Start(host), 1);
        plugin_.Stop();
        arm_("register");
        ASSERT_FALSE(plugin_.Load());
        arm_("");
    }
    void TearDown() override {
        if (arm_ != nullptr) {
            arm_("");
        }
    }

    // Blocks still held: 120 allocations and 100 frees give 20. Tests compare two such readings,
    // since the library may keep some blocks for good.
    std::uint64_t LiveBlocks() const {
        PluginMemoryStats stats{};
        stats_(&stats);
        return stats.allocations - stats.frees;
    }

    // Looks for a part of the message, so a test need not know what surrounds it.
    bool HasErrorLine(const TestHost& host, const std::string& part) const {
        for (const LogLine& line : host.LogLines()) {
            if (line.message.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    LoadedPlugin plugin_{KEL_THROWING_PLUGIN_PATH};
    ArmFn arm_ = nullptr;
    DeliveriesFn deliveries_ = nullptr;
    StatsFn stats_ = nullptr;
};

TEST_F(BoundaryGuardTest, ALoadThatThrowsAnswersNoPluginAndLeavesNothingAllocated) {
    for (const char* point : {"register", "construct"}) {
        SCOPED_TRACE(point);
        const std::uint64_t before = LiveBlocks();
        arm_(point);
        // 0x51 is a marker for the pointer fields of the record. Finding it there afterwards shows
        // that the failed load wrote neither a plug-in nor a callback table.
        EXPECT_FALSE(plugin_.Load({18, 0, 0}, 0x51));
        const HostInterface& record = plugin_.Interface();
        EXPECT_EQ(record.version.major, 18u) << "the record is left as the host passed it";
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record.plugin), 0x51u);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(record.callbacks), 0x51u);
        EXPECT_EQ(LiveBlocks(), before);
    }
    arm_("");
    EXPECT_TRUE(plugin_.Load()) << "the next load works";
}

TEST_F(BoundaryGuardTest, AStartThatThrowsAnswersZeroAndStopStillFrees) {
    // Read before Load, so the plug-in object itself is part of the comparison.
    const std::uint64_t before = LiveBlocks();
    ASSERT_TRUE(plugin_.Load());
    TestHost host;
    arm_("start");
    // 0 is the failure value; a successful start answers 1.
    EXPECT_EQ(plugin_.Start(host), 0);
    EXPECT_TRUE(HasErrorLine(host, "Start failed: thrown in start"));
    // A failed start does not free the object. The host still has to call Stop, and that call
    // releases it.
    plugin_.Stop();
    EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(BoundaryGuardTest, AStopThatThrowsStillFreesTheObject) {
    const std::uint64_t before = LiveBlocks();
    ASSERT_TRUE(plugin_.Load());
    TestHost host;
    ASSERT_EQ(plugin_.Start(host), 1);
    arm_("stop");
    // Stop gives the test no result to check, so the evidence is that control returns here and
    // that no block is left.
    plugin_.Stop();
    EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(BoundaryGuardTest, AnEventHandlerThatThrowsDropsTheEventWithALogLine) {
    const std::uint64_t before = LiveBlocks();
    ASSERT_TRUE(plugin_.Load());
    TestHost host;
    ASSERT_EQ(plugin_.Start(host), 1);
    const TestValue ping = TestValue::Structure({{"text", TestValue::String("hi")}});
    // Later counts are compared with this reading and not with zero, so earlier deliveries do not
    // matter.
    const int delivered = deliveries_();
    arm_("event");
    // The host sees an ordinary delivery although the handler throws; only the unchanged count and
    // the log line show that the event was dropped.
    ASSERT_TRUE(host.Deliver("OnThrowingPing", ping));
    EXPECT_EQ(deliveries_(), delivered);
    EXPECT_TRUE(HasErrorLine(host, "Event delivery failed: unknown exception"));
    arm_("");
    ASSERT_TRUE(host.Deliver("OnThrowingPing", ping));
    EXPECT_EQ(deliveries_(), delivered + 1) << "the next event is handled";
    plugin_.Stop();  // while the host it unsubscribes from still exists
    EXPECT_EQ(LiveBlocks(), before);
}

TEST_F(BoundaryGuardTest, ARequestHandlerThatThrowsAnswersAFailure) {
    const std::uint64_t before = LiveBlocks();
    ASSERT_TRUE(plugin_.Load());
    TestHost host;
    ASSERT_EQ(plugin_.Start(host), 1);
    const PluginClient client(plugin_, host.Handle());
    const std::string function = "GetThrowingV1Ping";
    // Both points answer with status 500 and differ in the text: the first passes on the message
    // of what was thrown, the second reports a failed allocation as "out of memory".
    const struct {
        const char* point;
        const char* message;
    } cases[] = {
        {"request", "thrown in request"},
        {"request-alloc", "out of memory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        arm_(c.point);
        const Reply reply = client.Send(function, Runtime::HttpMethod::Get, "/throwing/v1/ping");
        ASSERT_TRUE(reply.reached);
        EXPECT_TRUE(reply.failed);
        EXPECT_EQ(reply.status, 500u);
        EXPECT_EQ(reply.errorText, c.message);
        EXPECT_TRUE(reply.releasedToZero);
    }
    arm_("");
    // The same request now succeeds, so the earlier exceptions left the route usable.
    const Reply reply = client.Send(function, Runtime::HttpMethod::Get, "/throwing/v1/ping");
    EXPECT_FALSE(reply.failed) << reply.errorText;
    plugin_.Stop();  // while the host it unsubscribes from still exists
    EXPECT_EQ(LiveBlocks(), before);
}

#endif

}  // namespace
}  // namespace Zarn::TestSupport
