/*
 * Drives a plug-in object through its life: handshake, Start, calls forwarded to the host, and
 * Stop. PluginHandle completes the handshake in its constructor, Start hands over the TestHost's
 * connection, and Stop goes through the record's callbacks and deletes the object. The tests
 * compare the object's state with the calls the TestHost recorded.
 */
#include "runtime/host/plugin_base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "runtime/host/plugin_entry.h"
#include "runtime/host/runtime_types.h"
#include "started_plugin.h"
#include "support/unaligned.h"

namespace Zarn::Runtime {
namespace {

using TestSupport::Copy;

using TestSupport::TestHost;

// The major numbers must be equal; a plug-in at 18.0.0 then accepts any minor and patch.
// 0xFFFFFFFF would be -1 in a signed comparison and fall below 0, which the fourth row would
// catch. A higher minor outweighs a lower patch: 18.3.0 serves 18.2.5, while 18.1.9 does not serve
// 18.2.0.
TEST(PluginEntryTest, CompatibilityComparesUnsigned) {
    const struct {
        PluginApiVersion host;
        PluginApiVersion plugin;
        bool compatible;
    } cases[] = {
        {{18, 0, 0}, {18, 0, 0}, true},
        {{18, 3, 7}, {18, 0, 0}, true},
        {{18, 0, 1}, {18, 0, 0}, true},
        {{18, 0xFFFFFFFFu, 0}, {18, 0, 0}, true},
        {{17, 9, 9}, {18, 0, 0}, false},
        {{19, 0, 0}, {18, 0, 0}, false},
        {{0xFFFFFFFFu, 0, 0}, {18, 0, 0}, false},
        // With a plug-in past 18.0.0, minor and patch count too.
        {{18, 2, 0}, {18, 2, 5}, false},
        {{18, 2, 5}, {18, 2, 5}, true},
        {{18, 1, 9}, {18, 2, 0}, false},
        {{18, 3, 0}, {18, 2, 5}, true},
        {{18, 2, 0xFFFFFFFFu}, {18, 2, 5}, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsCompatibleHost(c.host, c.plugin), c.compatible)
            << c.host.major << "." << c.host.minor << "." << c.host.patch << " vs "
            << c.plugin.major << "." << c.plugin.minor << "." << c.plugin.patch;
    }
}

TEST(PluginEntryTest, HandshakeSetsNamesTagsPrefixAndRegistersRuntimeTypesFirst) {
    bool typesBeforeApi = false;
    // The callback runs from RegisterApi during construction and so sees the registry at that
    // moment. The same lookups made afterwards could not tell which registration came first.
    PluginHandle plugin([&](TestPlugin& p) {
        typesBeforeApi = p.OwnRegistry().FindType(TypeIdOf<PluginResourceEvent>()) != nullptr &&
                         p.OwnRegistry().FindEvent("OnServiceProxyAsyncEvent") != nullptr &&
                         p.ApiPrefix() == "KelLicenseAgreement";
    });
    EXPECT_EQ(plugin->registerApiCalls, 1);
    EXPECT_TRUE(typesBeforeApi);
    EXPECT_EQ(plugin->Names().fullName, "hsp-be-kel-license-agreement");
    EXPECT_EQ(plugin->Names().shortName, "kel-license-agreement");
    EXPECT_EQ(plugin->ApiTags(),
              (std::vector<std::string>{"Plugins", "Plugin kel-license-agreement"}));
    EXPECT_EQ(plugin->Registry(), &plugin->OwnRegistry());
    const HostInterface& record = plugin.Record();
    EXPECT_EQ(Copy(record.plugin), static_cast<void*>(&*plugin));
    EXPECT_EQ(Copy(record.callbacks), plugin->Callbacks());
    EXPECT_EQ(Copy(record.description), plugin->Description());
    // Two char pointers compare by address here, so the record must point at the plug-in's own
    // string, not at an equal copy.
    EXPECT_EQ(Copy(record.shortName), plugin->Names().shortName.c_str());
    EXPECT_FALSE(plugin->IsConnected());
    EXPECT_EQ(plugin->Handle(), 0u);
    // ShortName() stays empty until Start, although the handshake has already set
    // Names().shortName.
    EXPECT_EQ(plugin->ShortName(), "");
}

TEST(PluginBaseTest, ForwardingCallsTheHostEntryOfSlotMinusFour) {
    TestHost host;
    PluginHandle plugin;
    ASSERT_EQ(plugin.Start(host), 1);
    // Start makes three subscriptions of its own; clearing them leaves just the calls below in the
    // trace and puts OnY at index 0.
    host.ClearRecords();

    HostRequest request{};
    request.method = static_cast<std::uint32_t>(HttpMethod::Get);
    request.path = "/x";
    HostResponse response{};
    EXPECT_EQ(plugin->SendRequest(&response, &request), 1);
    response.release(&response);
    EXPECT_EQ(plugin->HostOperation1(1, 2), 0);
    HostEvent event{};
    event.name = "OnX";
    EXPECT_EQ(plugin->SendEvent(&event), 1);
    EXPECT_EQ(plugin->SubscribeEvent("OnY", 77, nullptr, nullptr, 5), 1);
    EXPECT_EQ(plugin->UnsubscribeEvent("OnY", 77), 1);
    EXPECT_EQ(plugin->HostOperation5(1, 2, 3, 4, 5), 0);
    EXPECT_EQ(plugin->Yield(), 1);
    EXPECT_EQ(plugin->BeginWait(std::string("label"), 9), 1);
    EXPECT_EQ(plugin->EndWait(), 1);

    EXPECT_EQ(host.Trace(),
              (std::vector<std::string>{"SendRequest GET /x", "ReleaseResponse", "Unused1",
                                        "SendEvent OnX", "Subscribe OnY flags=5", "Unsubscribe OnY",
                                        "Unused5", "Yield", "BeginWait label 9", "EndWait"}));
    EXPECT_EQ(host.Subscriptions().at(0).handle, 77u);
    EXPECT_EQ(host.Counts().unusedEntryCalls, 2);
}

TEST(PluginBaseTest, ForwardingBeforeStartIsAProgrammingError) {
    // The handle's destructor still calls Stop, so Stop has to cope with an object that was never
    // started.
    PluginHandle plugin;
#ifdef NDEBUG
    // Release builds call nothing and answer 0.
    EXPECT_EQ(plugin->Yield(), 0);
    EXPECT_EQ(plugin->SendEvent(nullptr), 0);
    EXPECT_EQ(plugin->BeginWait("x", 0), 0);
#else
    // The threadsafe style runs the test program anew for the dying child instead of only forking
    // it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH((void)plugin->Yield(), "before Start");
#endif
}

TEST(PluginBaseTest, StartAnswersOnStartAndDoesNotUndoItsSteps) {
    TestHost host(0xABCD0001u);
    PluginHandle plugin;
    // Must be set before Start, which calls OnStart and passes its answer on.
    plugin->onStartResult = false;
    EXPECT_EQ(plugin.Start(host), 0);
    EXPECT_EQ(plugin->onStartCalls, 1);
    EXPECT_TRUE(plugin->IsConnected());
    EXPECT_EQ(plugin->Handle(), 0xABCD0001u);
    EXPECT_EQ(plugin->ShortName(), "kel-license-agreement");
    EXPECT_EQ(host.Subscriptions().size(), 3u);
    EXPECT_TRUE(host.IsSubscribed("OnServiceProxyAsyncEvent"));
}

TEST(PluginBaseTest, StartWithoutConnectionFails) {
    PluginHandle plugin;
    const HostInterface& record = plugin.Record();
    // Goes through the callback table directly because PluginHandle::Start needs a TestHost and
    // cannot pass a null connection.
    EXPECT_EQ(Copy(record.callbacks)->Start(Copy(record.plugin), nullptr), 0);
    EXPECT_EQ(plugin->onStartCalls, 0);
    EXPECT_FALSE(plugin->IsConnected());
}

TEST(PluginBaseTest, StopUnsubscribesEveryHandledNameAndDetachesTheLog) {
    LogCapture capture;  // keeps the Logger alive across the plug-in's end
    // Declared before the plug-in and so destroyed after it: the plug-in unsubscribes through this
    // host when it stops.
    TestHost host(0x1234u);
    PluginHandle plugin;
    ASSERT_EQ(plugin.Start(host), 1);
    plugin->AddEventHandler<PluginLcdsEvent>("OnLcdsEvent", [](const PluginLcdsEvent&) {});
    // The path becomes part of the event name, so "/a/v1/b" is subscribed as
    // OnJsonApiEvent_a_v1_b.
    plugin->SubscribeResource("/a/v1/b");
    EXPECT_NE(Logger::Instance().FindTarget("PluginLogTarget"), nullptr);
    // The object is deleted here; from now on only the host's records and the Logger may be
    // examined.
    plugin.Stop();

    std::vector<std::string> names;
    for (const auto& u : host.Unsubscriptions()) {
        names.push_back(u.name);
        EXPECT_EQ(u.handle, 0x1234u);
    }
    // Sorting keeps the test independent of the order in which Stop walks the names.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{
                         "OnJsonApiEvent_a_v1_b", "OnLcdsEvent", "OnServiceProxyAsyncEvent",
                         "OnServiceProxyMethodEvent", "OnServiceProxyUuidEvent"}));
    EXPECT_EQ(Logger::Instance().FindTarget("PluginLogTarget"), nullptr);
}

}  // namespace
}  // namespace Zarn::Runtime
