// Start and Stop of the built library against the test host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/agreement_services.h"
#include "support/loaded_plugin.h"
#include "support/unaligned.h"

namespace Zarn::TestSupport {
namespace {

// Listed in the order in which the plug-in subscribes to them; the start test compares the names
// in sequence.
const std::vector<std::string> kServiceProxyEvents = {
    "OnServiceProxyUuidEvent", "OnServiceProxyMethodEvent", "OnServiceProxyAsyncEvent"};

// A complete service proxy answer in which only the service and method names vary. The other
// members are fixed filler that no test here looks at.
TestValue ProxyResponse(const char* service, const char* method) {
    return TestValue::Structure({{"uuid", TestValue::String("u")},
                                 {"serviceName", TestValue::String(service)},
                                 {"methodName", TestValue::String(method)},
                                 {"payload", TestValue::String("")},
                                 {"status", TestValue::String("")},
                                 {"error", TestValue::String("")}});
}

// The host handle must come back unchanged with each subscription and unsubscription, and the
// context must be the plugin pointer from the record. The region event is the one subscribed with
// flag 0; the service proxy events use 1.
TEST(LifecycleTest, StartSubscribesItsEventsAndStopUnsubscribesThem) {
    TestHost host(0xC0FFEE01u);
    AgreementServices services(host);
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    EXPECT_EQ(plugin.Start(host), 1);

    const auto subscriptions = host.Subscriptions();
    std::vector<std::string> names;
    for (const auto& s : subscriptions) {
        names.push_back(s.name);
        EXPECT_EQ(s.handle, 0xC0FFEE01u) << s.name;
        EXPECT_EQ(s.flags, s.name == "OnRegionLocaleChanged" ? 0u : 1u) << s.name;
        EXPECT_EQ(s.context, Copy(plugin.Interface().plugin)) << s.name;
        EXPECT_NE(s.callback, nullptr) << s.name;
    }
    std::vector<std::string> expected = kServiceProxyEvents;
    expected.push_back("OnRegionLocaleChanged");
    EXPECT_EQ(names, expected);

    plugin.Stop();
    const auto unsubscriptions = host.Unsubscriptions();
    std::vector<std::string> gone;
    for (const auto& u : unsubscriptions) {
        gone.push_back(u.name);
        EXPECT_EQ(u.handle, 0xC0FFEE01u) << u.name;
    }
    // Stop may unsubscribe in any order, so both lists are sorted before they are compared. The
    // subscription check above is strict about order.
    std::sort(gone.begin(), gone.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(gone, expected);
    EXPECT_EQ(host.Counts().unusedEntryCalls, 0);
}

TEST(LifecycleTest, AfterStartTheLogGoesToTheHostAsBareText) {
    // Locals are destroyed in reverse, so the plug-in goes before the services and the host it was
    // started with. Keep this order of declaration.
    TestHost host;
    AgreementServices services(host);
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    ASSERT_EQ(plugin.Start(host), 1);
    // Removes whatever the start recorded, so that exactly one log line is expected below.
    host.ClearRecords();
    // An async answer nobody waits for is reported as an error.
    ASSERT_TRUE(host.Deliver("OnServiceProxyAsyncEvent", ProxyResponse("svc", "m")));
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 2);
    EXPECT_EQ(lines[0].message,
              "kel-license-agreement: Could not find registered handler for async service proxy "
              "event svc.m");
}

// One loaded plug-in is started for two hosts. An event delivered by the second is still handled,
// but its error line lands in the first host's log.
TEST(LifecycleTest, SecondStartKeepsTheFirstHostsLogTarget) {
    TestHost first;
    TestHost second;
    AgreementServices firstServices(first);
    AgreementServices secondServices(second);
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    ASSERT_EQ(plugin.Start(first), 1);
    ASSERT_EQ(plugin.Start(second), 1);
    first.ClearRecords();
    ASSERT_TRUE(second.Deliver("OnServiceProxyAsyncEvent", ProxyResponse("svc", "late")));
    // The second host's records were not cleared, so zero lines also means that its own start
    // logged nothing to it.
    EXPECT_EQ(second.LogLines().size(), 0u);
    ASSERT_EQ(first.LogLines().size(), 1u);
    EXPECT_NE(first.LogLines()[0].message.find("svc.late"), std::string::npos);
}

// A payload that isn't a structure causes neither a log line nor an event, unlike a well-formed
// answer without a waiting handler, which is logged as an error. The first case wraps a valid
// answer in a collection, so its content alone must not be enough.
TEST(LifecycleTest, UndecodableServiceProxyPayloadIsDroppedSilently) {
    TestHost host;
    AgreementServices services(host);
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    ASSERT_EQ(plugin.Start(host), 1);
    host.ClearRecords();
    ASSERT_TRUE(host.Deliver("OnServiceProxyAsyncEvent",
                             TestValue::Collection({ProxyResponse("svc", "m")})));
    ASSERT_TRUE(host.Deliver("OnServiceProxyAsyncEvent", TestValue::Signed(3)));
    EXPECT_TRUE(host.LogLines().empty());
    EXPECT_TRUE(host.SentEvents().empty());
}

}  // namespace
}  // namespace Zarn::TestSupport
