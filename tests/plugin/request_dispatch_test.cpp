// Requests through the loaded plug-in exactly as a host sends them: the
// request operation and function context of a route record, a zeroed
// response, and the release operation the response carries.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <string>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/rest/route_description.h"
#include "support/agreement_services.h"
#include "support/loaded_plugin.h"
#include "support/test_host.h"
#include "support/test_value.h"
#include "support/unaligned.h"

namespace Zarn::TestSupport {
namespace {

using Runtime::HostRequest;
using Runtime::HostResponse;
using Runtime::HostRouteDescription;

// These names are the keys under which SetUp files the routes, so they must equal the names the
// plug-in publishes; SetUp stops the test if either is absent.
constexpr const char* kPendingList = "GetKelLicenseAgreementV1Agreements";
constexpr const char* kAccept = "PostKelLicenseAgreementV1AgreementsByIdAccept";

// Padding bytes count too, because the whole object is compared as raw bytes and not member by
// member.
bool AllZero(const HostResponse& response) {
    std::array<unsigned char, sizeof(HostResponse)> bytes{};
    std::memcpy(bytes.data(), &response, sizeof response);
    for (unsigned char b : bytes) {
        if (b != 0)
            return false;
    }
    return true;
}

class RequestDispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(plugin_.Load()) << plugin_.Error();
        ASSERT_EQ(plugin_.Start(host_), 1);
        // The plug-in publishes its functions as a linked list. The cast to a route record works
        // only while the function description is the record's first part.
        for (auto* f = plugin_.Interface().description->functions; f != nullptr; f = f->next) {
            routes_[f->name] = reinterpret_cast<const HostRouteDescription*>(f);
        }
        ASSERT_TRUE(routes_.count(kPendingList));
        ASSERT_TRUE(routes_.count(kAccept));
    }
    void TearDown() override { plugin_.Stop(); }

    // Sends one request to `function`'s route; the answer stays in response_
    // until the test releases it.
    const HostResponse& Send(const char* function, std::uint32_t method, const char* path) {
        const HostRouteDescription& route = *routes_.at(function);
        HostRequest request{};
        request.method = method;
        request.path = path;
        request.functionContext = Copy(route.function.context);
        request.contentType = "";
        request.handle = host_.Handle();
        // Wiping the response also drops the release pointer of the previous answer, so an answer
        // must be released before the next Send.
        std::memset(static_cast<void*>(&response_), 0, sizeof response_);
        const auto operation = Copy(route.requestOperation);
        // An ASSERT here would not compile, since it returns void from a function that returns a
        // reference; hence EXPECT and the null check that follows.
        EXPECT_NE(operation, nullptr);
        if (operation != nullptr) {
            operation(&response_, &request);
        }
        return response_;
    }

    void Release() {
        // The pointer is read before the call because release zeroes the response and the pointer
        // with it. A second Release without a Send in between stops at the null check.
        const auto release = Copy(response_.release);
        ASSERT_NE(release, nullptr);
        release(&response_);
        EXPECT_TRUE(AllZero(response_));
    }

    TestHost host_;
    AgreementServices services_{host_};
    LoadedPlugin plugin_;
    std::map<std::string, const HostRouteDescription*> routes_;
    HostResponse response_{};
};

TEST_F(RequestDispatchTest, PendingListAnswersACollection) {
    // This refers to response_, so the checks must come before Release, which clears it.
    const HostResponse& response = Send(kPendingList, 2, "/kel-license-agreement/v1/agreements");
    EXPECT_EQ(Copy(response.failed), 0);
    EXPECT_EQ(Copy(response.errorText), nullptr);
    EXPECT_EQ(Copy(response.status), 0u);
    EXPECT_EQ(TestValue::CopyOf(response.result).kind, Runtime::HostValueKind::Collection);
    Release();
}

TEST_F(RequestDispatchTest, LiteralRouteWithAQueryIsAnInvalidFunction) {
    // The same path without ?x=1 succeeds above; the query alone turns the answer into a 404.
    const HostResponse& response =
        Send(kPendingList, 2, "/kel-license-agreement/v1/agreements?x=1");
    EXPECT_EQ(Copy(response.failed), 1);
    ASSERT_NE(Copy(response.errorText), nullptr);
    EXPECT_STREQ(Copy(response.errorText), "Invalid function");
    EXPECT_EQ(Copy(response.status), 404u);
    EXPECT_EQ(Copy(response.result.kind), Runtime::HostValueKind::Empty);
    Release();
}

TEST_F(RequestDispatchTest, AcceptReachesItsHandlerAndFailsWithoutAResult) {
    // The 7 from the path reappears in the error text. The failed flag and the status equal those
    // of the refused path above, so the text alone tells the two failures apart.
    const HostResponse& response =
        Send(kAccept, 6, "/kel-license-agreement/v1/agreements/7/accept");
    EXPECT_EQ(Copy(response.failed), 1);
    ASSERT_NE(Copy(response.errorText), nullptr);
    EXPECT_STREQ(Copy(response.errorText), "No license agreement with ID 7");
    EXPECT_EQ(Copy(response.status), 404u);
    EXPECT_EQ(Copy(response.result.kind), Runtime::HostValueKind::Empty);
    Release();
}

TEST_F(RequestDispatchTest, ManyRequestsKeepThePluginsMemoryBalanced) {
    // Blocks that are allocated once on early requests and then kept fall before the first
    // snapshot and do not count as growth.
    for (int i = 0; i < 20; ++i) {
        (void)Send(kPendingList, 2, "/kel-license-agreement/v1/agreements");
        Release();
    }
    const PluginMemoryStats before = plugin_.MemoryStats();
    for (int i = 0; i < 1000; ++i) {
        (void)Send(kPendingList, 2, "/kel-license-agreement/v1/agreements");
        Release();
        (void)Send(kPendingList, 2, "/kel-license-agreement/v1/agreements?x=1");
        Release();
        (void)Send(kAccept, 6, "/kel-license-agreement/v1/agreements/%ZZ/accept");
        Release();
    }
    const PluginMemoryStats after = plugin_.MemoryStats();
    // Without growth in allocations the balance below would hold even if the counters stood still.
    EXPECT_GT(after.allocations, before.allocations);
    // Compares blocks still held: 500 allocated and 480 freed before, 9500 and 9480 after, would
    // pass with 20 held both times.
    EXPECT_EQ(after.allocations - after.frees, before.allocations - before.frees);
}

}  // namespace
}  // namespace Zarn::TestSupport
