/*
 * Checks how service proxy responses are routed to waiting requests, async handlers or the table
 * of received responses. Method responses are looked up by "service.method", uuid responses by
 * their uuid, and async responses by "service.method" among the registered handlers. The tests
 * feed responses straight into ServiceProxyTables and read the outcome from callbacks, the table
 * queries and the captured log lines, which start with the plug-in name passed in.
 */
#include "runtime/host/service_proxy.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"

namespace Zarn::Runtime {
namespace {

PluginServiceProxyResponse Response(std::string uuid, std::string service, std::string method,
                                    std::string payload) {
    PluginServiceProxyResponse response;
    response.uuid = std::move(uuid);
    response.serviceName = std::move(service);
    response.methodName = std::move(method);
    response.payload = std::move(payload);
    return response;
}

TEST(ServiceProxyTest, MethodResponseWithoutWaiterStaysAndIsReplaced) {
    LogCapture capture;
    ServiceProxyTables tables;
    // Both responses share the key "svc.m" despite their different uuids, so the second overwrites
    // the first and the count stays 1. Neither storing nor replacing writes a log line.
    tables.OnMethodResponse(Response("u1", "svc", "m", "first"), "p");
    tables.OnMethodResponse(Response("u2", "svc", "m", "second"), "p");
    EXPECT_EQ(tables.ReceivedCount(), 1u);
    ASSERT_TRUE(tables.ReceivedResponse("svc.m").has_value());
    EXPECT_EQ(tables.ReceivedResponse("svc.m")->payload, "second");
    EXPECT_TRUE(capture.Lines().empty());
}

TEST(ServiceProxyTest, WaitingRequestIsFulfilledOnceAndLogged) {
    LogCapture capture;
    ServiceProxyTables tables;
    std::vector<std::string> seen;
    tables.AddWaitingRequest(
        "u7", [&](const PluginServiceProxyResponse& r) { seen.push_back(r.payload); });
    // This response carries the waiter's uuid but is looked up as "svc.other". Nobody waits under
    // that key, so it is stored and the waiter stays.
    tables.OnMethodResponse(Response("u7", "svc", "other", "by-method"), "p");
    EXPECT_TRUE(seen.empty());  // keyed by method, not by uuid
    tables.OnUuidResponse(Response("u7", "svc", "m", "by-uuid"), "kel-license-agreement");
    EXPECT_EQ(seen, std::vector<std::string>{"by-uuid"});
    EXPECT_FALSE(tables.HasWaitingRequest("u7"));
    // A response handed to a waiter is not kept in the received table as well.
    EXPECT_FALSE(tables.ReceivedResponse("u7").has_value());
    EXPECT_TRUE(tables.ReceivedResponse("svc.other").has_value());

    tables.OnUuidResponse(Response("u7", "svc", "m", "again"), "p");
    EXPECT_EQ(seen.size(), 1u);  // the request was removed with its answer

    const auto lines = capture.Lines();
    // Just the fulfilment is logged: the stored method response and the late second answer add no
    // line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, static_cast<std::int32_t>(LogLevel::Always));
    EXPECT_EQ(lines[0].groups, LogGroups::DBG);
    EXPECT_EQ(lines[0].text, "kel-license-agreement: Fulfilled service proxy request: u7");
}

TEST(ServiceProxyTest, AsyncResponsesGoToTheirHandlerOrAreLoggedAsUnhandled) {
    LogCapture capture;
    ServiceProxyTables tables;
    int calls = 0;
    tables.AddAsyncHandler("svc.done", [&](const PluginServiceProxyResponse&) { ++calls; });
    // The handler is found by "svc" + "." + "done"; the empty uuid plays no part.
    tables.OnAsyncResponse(Response("", "svc", "done", ""), "p");
    tables.OnAsyncResponse(Response("", "svc", "missing", ""), "kel-license-agreement");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tables.ReceivedCount(), 0u);  // async answers are not stored
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, static_cast<std::int32_t>(LogLevel::Error));
    EXPECT_EQ(lines[0].text,
              "kel-license-agreement: Could not find registered handler for async service proxy "
              "event svc.missing");

    // The log lines were copied out before this, so whatever the next response logs cannot disturb
    // the checks above.
    tables.RemoveAsyncHandler("svc.done");
    tables.OnAsyncResponse(Response("", "svc", "done", ""), "p");
    EXPECT_EQ(calls, 1);
}

TEST(ServiceProxyTest, ClearEmptiesAllThreeTables) {
    ServiceProxyTables tables;
    int calls = 0;
    // Keyed like a method response, so that the one sent after Clear would reach this waiter if it
    // were still there.
    tables.AddWaitingRequest("svc.m", [&](const PluginServiceProxyResponse&) { ++calls; });
    tables.AddAsyncHandler("svc.a", [&](const PluginServiceProxyResponse&) { ++calls; });
    // No request waits for "u", which gives Clear a received response to remove.
    tables.OnUuidResponse(Response("u", "", "", ""), "p");
    tables.Clear();
    EXPECT_EQ(tables.ReceivedCount(), 0u);
    EXPECT_FALSE(tables.HasWaitingRequest("svc.m"));
    // Catches the error line that an async response without a handler produces.
    LogCapture capture;
    tables.OnMethodResponse(Response("", "svc", "m", ""), "p");
    tables.OnAsyncResponse(Response("", "svc", "a", ""), "p");
    EXPECT_EQ(calls, 0);
}

}  // namespace
}  // namespace Zarn::Runtime
