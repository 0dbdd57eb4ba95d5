#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host/runtime_core.h"
#include "runtime/host/runtime_types.h"
#include "started_plugin.h"
#include "support/unaligned.h"

namespace Zarn::Runtime {
namespace {

using TestSupport::Copy;

using TestSupport::TestHost;
using TestSupport::TestValue;

// A resource path maps to this name through its first three segments, joined with underscores:
// /kel-license-agreement/v1/agreements/x and the same path without /x both give it. Hyphens stay
// as they are.
constexpr const char* kFamily = "OnJsonApiEvent_kel-license-agreement_v1_agreements";

TestValue ResourcePayload(const char* uri, const char* eventType = "Update") {
    return TestValue::Structure({{"uri", TestValue::String(uri)},
                                 {"eventType", TestValue::String(eventType)},
                                 {"data", TestValue::String("d")}});
}

class EventsTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running on a plugin that did not start.
    // Clearing the records drops what startup did, so tests can expect exact counts.
    void SetUp() override {
        ASSERT_EQ(plugin_.Start(host_), 1);
        host_.ClearRecords();
    }

    std::vector<std::string> SubscribedNames() const {
        std::vector<std::string> names;
        for (const auto& s : host_.Subscriptions()) {
            names.push_back(s.name);
        }
        return names;
    }

    // Declared before plugin_, so it is destroyed after it and is still there while the plugin
    // shuts down. The handle value must come back in the plugin's subscribe and unsubscribe calls.
    TestHost host_{0x77u};
    PluginHandle plugin_;
};

TEST_F(EventsTest, ResourceSubscriptionsAreCountedPerFamily) {
    plugin_->SubscribeResource("/kel-license-agreement/v1/agreements");
    plugin_->SubscribeResource("/kel-license-agreement/v1/agreements/x");
    // Two paths of one family make one host subscription; the plugin keeps the count of two
    // itself.
    ASSERT_EQ(host_.Subscriptions().size(), 1u);
    const auto subscription = host_.Subscriptions()[0];
    EXPECT_EQ(subscription.name, kFamily);
    EXPECT_EQ(subscription.handle, 0x77u);
    EXPECT_EQ(subscription.flags, 0u);
    // Copy takes the field by value: EXPECT_EQ binds references, and the record is packed, so the
    // pointer may sit at an unaligned address.
    EXPECT_EQ(subscription.context, Copy(plugin_.Record().plugin));
    EXPECT_EQ(plugin_->SubscriptionCount(kFamily), 2);

    // The count drops from 2 to 1, so the host hears nothing yet; the next call takes it to 0 and
    // ends both the host subscription and the handler.
    plugin_->UnsubscribeResource("/kel-license-agreement/v1/agreements/x");
    EXPECT_TRUE(host_.Unsubscriptions().empty());
    EXPECT_TRUE(plugin_->HasEventHandler(kFamily));
    plugin_->UnsubscribeResource("/kel-license-agreement/v1/agreements");
    ASSERT_EQ(host_.Unsubscriptions().size(), 1u);
    EXPECT_EQ(host_.Unsubscriptions()[0].name, kFamily);
    EXPECT_EQ(host_.Unsubscriptions()[0].handle, 0x77u);
    EXPECT_FALSE(plugin_->HasEventHandler(kFamily));

    // More unsubscriptions than subscriptions change nothing.
    plugin_->UnsubscribeResource("/kel-license-agreement/v1/agreements");
    plugin_->UnsubscribeResource("/never/subscribed");
    EXPECT_EQ(host_.Unsubscriptions().size(), 1u);
    EXPECT_EQ(plugin_->SubscriptionCount(kFamily), 0);

    // Counting starts again from zero.
    plugin_->SubscribeResource("/kel-license-agreement/v1/agreements/y");
    EXPECT_EQ(host_.Subscriptions().size(), 2u);
}

TEST_F(EventsTest, ResourceEventGoesOutUnderFamilyThenGivenName) {
    PluginResourceEvent event;
    event.uri = "/kel-license-agreement/v1/agreements/2";
    event.eventType = PluginResourceEventType::Delete;
    // One send produces two host events with the same payload: first the family name taken from
    // the first three segments of the URI, then the name passed in. The 5 travels in the word
    // field of both.
    ASSERT_TRUE(plugin_->SendResourceEvent("OnJsonApiEvent", event, 5).Ok());
    const auto sent = host_.SentEvents();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].name, kFamily);
    EXPECT_EQ(sent[1].name, "OnJsonApiEvent");
    for (const auto& e : sent) {
        EXPECT_EQ(e.word, 5u);
        EXPECT_EQ(e.context, nullptr);
        EXPECT_EQ(e.payload["uri"], TestValue::String("/kel-license-agreement/v1/agreements/2"));
        EXPECT_EQ(e.payload["eventType"], TestValue::String("Delete")) << e.payload.ToString();
        EXPECT_TRUE(e.payload.Has("data")) << e.payload.ToString();
    }

    host_.ClearRecords();
    // Without a URI there is no family to derive, so just the given name goes out.
    event.uri.clear();
    ASSERT_TRUE(plugin_->SendResourceEvent("OnJsonApiEvent", event).Ok());
    ASSERT_EQ(host_.SentEvents().size(), 1u);
    EXPECT_EQ(host_.SentEvents()[0].name, "OnJsonApiEvent");

    host_.ClearRecords();
    plugin_->SendResourceDeleted("/kel-license-agreement/v1/agreements/9");
    ASSERT_EQ(host_.SentEvents().size(), 2u);
    EXPECT_EQ(host_.SentEvents()[0].payload["eventType"], TestValue::String("Delete"));
    EXPECT_EQ(host_.SentEvents()[0].payload["uri"],
              TestValue::String("/kel-license-agreement/v1/agreements/9"));
    EXPECT_EQ(host_.SentEvents()[0].word, 0u);
}

TEST_F(EventsTest, DispatcherCallsExactThenMatchingPatternListeners) {
    std::vector<std::string> calls;
    auto listener = [&calls](std::string tag) {
        return [&calls, tag](const PluginResourceEvent& e) { calls.push_back(tag + " " + e.uri); };
    };
    plugin_->SubscribeResource("/a/v1/x");
    plugin_->AddResourceListener("/a/v1/x/1", listener("exact"));
    plugin_->AddResourceListener("/a/v1/x/2", listener("other"));
    plugin_->AddResourcePatternListener("/a/v1/x/*", listener("x-star"));
    plugin_->AddResourcePatternListener("/a/v1/*/1", listener("star-1"));
    plugin_->AddResourcePatternListener("/b/*", listener("b-star"));

    ASSERT_TRUE(host_.Deliver("OnJsonApiEvent_a_v1_x", ResourcePayload("a/v1/x/1")));
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "exact a/v1/x/1");
    // The exact listener must come first, but the order among pattern listeners is left open, so
    // these look for the entry wherever it is.
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "x-star a/v1/x/1"), 1);
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "star-1 a/v1/x/1"), 1);

    calls.clear();
    plugin_->RemoveResourceListener("/a/v1/x/1");
    plugin_->RemoveResourcePatternListener("/a/v1/*/1");
    ASSERT_TRUE(host_.Deliver("OnJsonApiEvent_a_v1_x", ResourcePayload("/a/v1/x/1")));
    EXPECT_EQ(calls, std::vector<std::string>{"x-star /a/v1/x/1"});
}

TEST_F(EventsTest, UndeliverableEventsCallNothing) {
    int calls = 0;
    plugin_->SubscribeResource("/a/v1/x");
    plugin_->AddResourcePatternListener("*", [&](const PluginResourceEvent&) { ++calls; });
    plugin_->AddResourcePatternListener("/*", [&](const PluginResourceEvent&) { ++calls; });
    plugin_->AddEventHandler<PluginLcdsEvent>("OnLcdsEvent",
                                              [&](const PluginLcdsEvent&) { ++calls; });

    // Payloads that do not convert.
    EXPECT_TRUE(host_.Deliver("OnJsonApiEvent_a_v1_x", TestValue::Signed(3)));
    EXPECT_TRUE(host_.Deliver("OnJsonApiEvent_a_v1_x", ResourcePayload("/x", "Sideways")));
    EXPECT_TRUE(host_.Deliver("OnLcdsEvent", TestValue::Collection({})));
    TestValue badKind;
    badKind.kind = static_cast<Runtime::HostValueKind>(42);
    EXPECT_TRUE(host_.Deliver("OnLcdsEvent", badKind));

    // No handler for the name, or a handler of another payload type.
    HostEvent event{};
    event.name = "OnNobodyListens";
    event.context = static_cast<RuntimeCore*>(&*plugin_);
    RuntimeCore::DeliverEvent<PluginResourceEvent>(&event);
    event.name = "OnLcdsEvent";
    RuntimeCore::DeliverEvent<PluginResourceEvent>(&event);
    event.context = nullptr;
    RuntimeCore::DeliverEvent<PluginLcdsEvent>(&event);
    RuntimeCore::DeliverEvent<PluginLcdsEvent>(nullptr);

    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(host_.LogLines().empty());
}

TEST_F(EventsTest, TypedHandlersReceiveTheirPayloadAndSubscribeEveryTime) {
    std::vector<std::string> seen;
    plugin_->AddEventHandler<PluginLcdsEvent>(
        "OnLcdsEvent", [&](const PluginLcdsEvent& e) { seen.push_back("first " + e.clientId); });
    plugin_->AddEventHandler<PluginLcdsEvent>(
        "OnLcdsEvent", [&](const PluginLcdsEvent& e) { seen.push_back("second " + e.subtopic); },
        3);
    EXPECT_EQ(SubscribedNames(), (std::vector<std::string>{"OnLcdsEvent", "OnLcdsEvent"}));
    EXPECT_EQ(host_.Subscriptions()[1].flags, 3u);

    ASSERT_TRUE(
        host_.Deliver("OnLcdsEvent", TestValue::Structure({{"clientId", TestValue::String("c")},
                                                           {"subtopic", TestValue::String("s")}})));
    EXPECT_EQ(seen, std::vector<std::string>{"second s"});
}

TEST_F(EventsTest, HandlerMaySubscribeAndPublishWhileItRuns) {
    int calls = 0;
    plugin_->AddEventHandler<PluginLcdsEvent>("OnLcdsEvent", [&](const PluginLcdsEvent&) {
        ++calls;
        plugin_->SubscribeResource("/c/v1/d");
        plugin_->AddEventHandler<PluginLcdsEvent>("OnLcdsEvent",
                                                  [&](const PluginLcdsEvent&) { calls += 100; });
        plugin_->SendResourceDeleted("/c/v1/d/1");
        plugin_->UnsubscribeResource("/c/v1/d");
    });
    ASSERT_TRUE(host_.Deliver("OnLcdsEvent", TestValue::Structure({})));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(host_.SentEvents().size(), 2u);
    EXPECT_EQ(host_.Unsubscriptions().size(), 1u);
    // The handler replaced itself; the replacement runs from now on.
    ASSERT_TRUE(host_.Deliver("OnLcdsEvent", TestValue::Structure({})));
    EXPECT_EQ(calls, 101);
}

TEST_F(EventsTest, DeliveriesOnManyThreadsWhileSubscriptionsChange) {
    std::atomic<int> delivered{0};
    plugin_->SubscribeResource("/s/v1/t");
    plugin_->AddResourcePatternListener("/s/v1/t/*",
                                        [&](const PluginResourceEvent&) { ++delivered; });
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([&] {
            while (!stop.load()) {
                host_.Deliver("OnJsonApiEvent_s_v1_t", ResourcePayload("/s/v1/t/1"));
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        plugin_->SubscribeResource("/s/v1/u");
        plugin_->AddResourceListener("/s/v1/t/" + std::to_string(i), [](const auto&) {});
        plugin_->AddResourcePatternListener("/q/" + std::to_string(i % 7), [](const auto&) {});
        plugin_->UnsubscribeResource("/s/v1/u");
        plugin_->RemoveResourceListener("/s/v1/t/" + std::to_string(i));
    }
    // The 300 rounds may finish before a thread has delivered once; stopping then would fail the
    // check below.
    while (delivered.load() == 0) {
        std::this_thread::yield();
    }
    stop = true;
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_GT(delivered.load(), 0);
    EXPECT_EQ(plugin_->SubscriptionCount("OnJsonApiEvent_s_v1_u"), 0);
    EXPECT_EQ(plugin_->SubscriptionCount("OnJsonApiEvent_s_v1_t"), 1);
}

TEST_F(EventsTest, ServiceProxyDeliveriesFulfilWaitingRequests) {
    std::vector<std::string> seen;
    plugin_->ServiceProxy().AddWaitingRequest(
        "svc.m", [&](const PluginServiceProxyResponse& r) { seen.push_back(r.payload); });
    const auto response = [](const char* uuid, const char* payload) {
        return TestValue::Structure({{"uuid", TestValue::String(uuid)},
                                     {"serviceName", TestValue::String("svc")},
                                     {"methodName", TestValue::String("m")},
                                     {"payload", TestValue::String(payload)}});
    };
    // The uuid event stores the response under its uuid and leaves the waiting request alone. The
    // method event matches it by serviceName, a dot and methodName, giving svc.m.
    ASSERT_TRUE(host_.Deliver("OnServiceProxyUuidEvent", response("u1", "by-uuid")));
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(plugin_->ServiceProxy().ReceivedResponse("u1").has_value());
    ASSERT_TRUE(host_.Deliver("OnServiceProxyMethodEvent", response("u2", "by-method")));
    EXPECT_EQ(seen, std::vector<std::string>{"by-method"});
    const auto lines = host_.LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, 3);
    EXPECT_EQ(lines[0].message, "kel-license-agreement: Fulfilled service proxy request: svc.m");

    plugin_.Stop();
    // Shutdown emptied the tables before the object went; nothing to check on
    // it any more, but the host heard one unsubscription per name.
    EXPECT_EQ(host_.Unsubscriptions().size(), 3u);
}

}  // namespace
}  // namespace Zarn::Runtime
