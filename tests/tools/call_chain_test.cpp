// A plug-in's SendRequest to another plug-in, seen from the host table: the
// call chain of the calling thread decides whether it may go ahead.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "tests/tools/support/temp_dir.h"
#include "tools/kel-host/plugins/call_chain.h"
#include "tools/kel-host/plugins/host_table.h"
#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"

namespace Zarn::KelHost {
namespace {

int g_calls = 0;

void Answer(Runtime::HostResponse* response, const Runtime::HostRequest* request) {
    ++g_calls;
    // The record reaches the other plug-in as its own: its handle, its function.
    EXPECT_EQ(request->handle, 2u);
    EXPECT_EQ(request->functionContext, &g_calls);
    response->status = 200;
}

class CallChainTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.SetQuiet(true);
        std::string error;
        ASSERT_TRUE(store_.Open(state_.Path(), error)) << error;
        FunctionModel other;
        other.name = "GetBV1X";
        other.method = HttpMethod::Get;
        other.pathTemplate = "/b/v1/x";
        other.handleRequest = &Answer;
        other.functionContext = &g_calls;
        other.pluginHandle = 2;
        other.pluginName = "b";
        peers_.functions.push_back(other);
        table_ = std::make_unique<HostTable>(services_, bus_, log_, 1, "a", &peers_);
        g_calls = 0;
    }

    // Plug-in a asks for GET /b/v1/x; the status, and the error text when refused.
    int Send(std::string& error) {
        Runtime::HostRequest request;
        std::memset(&request, 0, sizeof request);
        request.method = static_cast<std::uint32_t>(HttpMethod::Get);
        request.path = "/b/v1/x";
        request.handle = 1;
        Runtime::HostResponse response;
        std::memset(&response, 0, sizeof response);
        const Runtime::HostFunctions* functions = table_->Connection()->functions;
        functions->SendRequest(const_cast<Runtime::HostFunctions*>(functions), &response, &request);
        error = response.errorText == nullptr ? "" : response.errorText;
        const int status = static_cast<int>(response.status);
        if (response.release != nullptr) {
            response.release(&response);
        }
        return status;
    }

    TempDir assets_;
    TempDir state_;
    HostLog log_;
    DataStore store_;
    AssetService assetService_{assets_.Path()};
    HostServices services_{store_, assetService_, [] {}};
    EventBus bus_;
    ApiModel peers_;
    std::unique_ptr<HostTable> table_;
};

TEST_F(CallChainTest, ACallGoesThroughUnlessItWouldWaitForItselfOrGoTooDeep) {
    std::string error;
    EXPECT_EQ(Send(error), 200) << error;
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(CallChain::Depth(), 0u) << "the chain is empty again after the call";

    {
        // b is waiting further up this thread: a -> ... -> b -> a -> b.
        const CallChain b(2, "b");
        const CallChain a(1, "a");
        EXPECT_EQ(Send(error), 508);
        EXPECT_NE(error.find("b -> a -> b comes back to b"), std::string::npos) << error;
    }
    // `others` plug-ins, then a, already on the chain when a sends.
    const auto sendFromDepth = [this, &error](std::size_t others) {
        std::vector<std::unique_ptr<CallChain>> links;
        for (std::uint32_t handle = 10; handle < 10 + others; ++handle) {
            links.push_back(std::make_unique<CallChain>(handle, "p"));
        }
        links.push_back(std::make_unique<CallChain>(1, "a"));
        const int status = Send(error);
        while (!links.empty()) {
            links.pop_back();  // innermost first
        }
        return status;
    };
    EXPECT_EQ(sendFromDepth(kMaxCallDepth - 2), 200) << error;  // b becomes the eighth
    EXPECT_EQ(sendFromDepth(kMaxCallDepth - 1), 508);
    EXPECT_NE(error.find("is longer than 8 plug-ins"), std::string::npos) << error;
    EXPECT_EQ(g_calls, 2);
    EXPECT_EQ(CallChain::Depth(), 0u);
}

}  // namespace
}  // namespace Zarn::KelHost
