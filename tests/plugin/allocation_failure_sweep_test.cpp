// The plug-in loaded by a host that makes the plug-in's own allocations
// fail, each in turn, once and from then on: the handshake, Start with its
// texts, every route with the release of its answer, an event and Stop.
// Every run ends in the operation's failure value (a load without a plug-in
// object, Start answering 0, a 500 "out of memory" answer, a dropped event)
// or in success, never in a crash or std::terminate, and the plug-in's
// counters balance afterwards.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "agreement_fixture.h"
#include "runtime/abi/memory_stats.h"
#include "support/allocation_sweep.h"

namespace Zarn::TestSupport {
namespace {

#ifdef KEL_FAILING_PLUGIN_PATH

// The library's file name is not hsp-be-NAME, so it names the plug-in's
// entry point itself.
constexpr const char* kEntry = "load_kel_license_agreement";

using ArmFn = void (*)(std::uint64_t, int);
using CountFn = std::uint64_t (*)();
using StatsFn = void (*)(PluginMemoryStats*);

struct SwitchFunctions {
    ArmFn arm = nullptr;
    CountFn disarm = nullptr;
    CountFn counted = nullptr;
    StatsFn stats = nullptr;
};
SwitchFunctions g_switch;

const AllocationSwitch kSwitch = {
    [](std::uint64_t n, bool fromThenOn) { g_switch.arm(n, fromThenOn ? 1 : 0); },
    [] { return g_switch.disarm(); },
    [] { return g_switch.counted(); },
    [] {
        PluginMemoryStats stats{};
        g_switch.stats(&stats);
        return stats;
    },
};

// A host with the agreement services and a fresh plug-in object; members
// go in reverse: the plug-in is stopped before the host.
struct Session {
    TestHost host;
    AgreementServices services{host};
    std::unique_ptr<LoadedPlugin> plugin =
        std::make_unique<LoadedPlugin>(KEL_FAILING_PLUGIN_PATH, kEntry);
    std::unique_ptr<PluginClient> client;

    bool Load() { return plugin->Load(); }
    bool Started() {
        if (!Load() || plugin->Start(host) != 1) {
            return false;
        }
        client = std::make_unique<PluginClient>(*plugin, host.Handle());
        return true;
    }
    ~Session() {
        client.reset();
        plugin.reset();
    }
};

std::unique_ptr<Session> Loaded() {
    auto session = std::make_unique<Session>();
    EXPECT_TRUE(session->Load());
    return session;
}
std::unique_ptr<Session> Started() {
    auto session = std::make_unique<Session>();
    EXPECT_TRUE(session->Started());
    return session;
}

bool IsOutOfMemory(const std::string& text) {
    return text == "out of memory";
}

void Report(const char* operation, const SweepFigures& figures) {
    std::printf("plug-in allocation sweep: %s\n", Describe(operation, figures).c_str());
    ::testing::Test::RecordProperty(operation, Describe(operation, figures));
    EXPECT_GT(figures.points, 0u) << operation << " allocates";
}

class PluginAllocationSweepTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(library_.IsOpen()) << library_.Error();
        g_switch.arm = reinterpret_cast<ArmFn>(library_.Symbol("kel_allocation_switch_arm"));
        g_switch.disarm =
            reinterpret_cast<CountFn>(library_.Symbol("kel_allocation_switch_disarm"));
        g_switch.counted =
            reinterpret_cast<CountFn>(library_.Symbol("kel_allocation_switch_counted_failures"));
        g_switch.stats = reinterpret_cast<StatsFn>(library_.Symbol("kel_allocation_switch_stats"));
        ASSERT_NE(g_switch.arm, nullptr);
        ASSERT_NE(g_switch.disarm, nullptr);
        ASSERT_NE(g_switch.counted, nullptr);
        ASSERT_NE(g_switch.stats, nullptr);
    }
    void TearDown() override {
        if (g_switch.disarm != nullptr) {
            g_switch.disarm();
        }
    }

    // Keeps the library mapped, with its counters, across the sessions.
    LoadedPlugin library_{KEL_FAILING_PLUGIN_PATH, kEntry};
};

TEST_F(PluginAllocationSweepTest, HandshakeStartAndStop) {
    const SweepFigures handshake = SweepAllocations(
        kSwitch, [] { return std::make_unique<Session>(); },
        [](Session& s) {
            const bool loaded = s.Load();
            if (!loaded) {
                // Compared in place: the record is packed.
                EXPECT_TRUE(s.plugin->Interface().plugin == nullptr)
                    << "a failed load hands out nothing";
            }
            return loaded;
        });
    Report("entry point and handshake", handshake);

    const SweepFigures start = SweepAllocations(kSwitch, Loaded, [](Session& s) {
        const std::uint8_t started = s.plugin->Start(s.host);
        EXPECT_TRUE(started == 0 || started == 1);
        return started == 1;
    });
    Report("Start with its texts", start);

    const SweepFigures stop = SweepAllocations(kSwitch, Started, [](Session& s) {
        s.client.reset();
        s.plugin->Stop();
        return true;
    });
    Report("Stop", stop);
}

TEST_F(PluginAllocationSweepTest, EveryRouteAnswersOrFailsWithOutOfMemory) {
    struct Route {
        const char* function;
        HttpMethod method;
        std::string path;
    };
    const Route routes[] = {
        {kPendingFunction, kGet, kPendingPath},
        {kAllFunction, kGet, kAllPath},
        {kAcceptFunction, kPost, std::string(kPendingPath) + "/1/accept"},
        {kDeclineFunction, kPost, std::string(kPendingPath) + "/1/decline"},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.path);
        const SweepFigures figures = SweepAllocations(kSwitch, Started, [&](Session& s) {
            const Reply reply = s.client->Send(route.function, route.method, route.path);
            EXPECT_TRUE(reply.reached);
            EXPECT_TRUE(reply.releasedToZero) << "the release gives back the whole answer";
            if (reply.failed) {
                EXPECT_EQ(reply.status, 500u) << reply.errorText;
                // With every allocation failing not even the text can be
                // copied; the flag and the status still tell the host.
                EXPECT_TRUE(IsOutOfMemory(reply.errorText) || reply.errorText.empty())
                    << reply.errorText;
                return false;
            }
            return true;
        });
        Report((std::string(route.method == kGet ? "GET " : "POST ") + route.path).c_str(),
               figures);
    }
}

TEST_F(PluginAllocationSweepTest, EventDeliveryDropsTheEventOrHandlesIt) {
    const SweepFigures figures = SweepAllocations(kSwitch, Started, [](Session& s) {
        EXPECT_TRUE(s.host.Deliver("OnRegionLocaleChanged",
                                   TestValue::Structure({{"region", TestValue::String("EUW")},
                                                         {"locale", TestValue::String("de_DE")}})));
        return true;
    });
    Report("OnRegionLocaleChanged delivery", figures);
}

#endif  // KEL_FAILING_PLUGIN_PATH

}  // namespace
}  // namespace Zarn::TestSupport
