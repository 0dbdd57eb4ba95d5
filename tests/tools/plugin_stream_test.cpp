// How the dispatcher reads a plug-in's streamed answer that never ends.
#include <gtest/gtest.h>

#include "tests/tools/support/temp_dir.h"
#include "tools/kel-host/http/dispatcher.h"
#include "tools/kel-host/plugins/event_bus.h"
#include "tools/kel-host/plugins/plugin_set.h"
#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"
#include "tools/kel-host/services/host_log.h"
#include "tools/kel-host/services/host_services.h"

namespace Zarn::KelHost {
namespace {

class PluginStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        log_.SetQuiet(true);
        std::string error;
        ASSERT_TRUE(store_.Open(state_.Path(), error)) << error;
        ASSERT_TRUE(plugins_.Load({PluginChoice{KEL_FAKE_PLUGIN_PATH, ""}}, {18, 0, 0}, error))
            << error;
        ASSERT_TRUE(plugins_.Start(services_, bus_, log_, error)) << error;
        dispatcher_ = std::make_unique<Dispatcher>(plugins_, services_, store_, bus_);
    }

    OutgoingAnswer Get(const std::string& target) {
        IncomingRequest request;
        request.method = "GET";
        request.target = target;
        return dispatcher_->Handle(request);
    }

    TempDir assets_;
    TempDir state_;
    HostLog log_;
    DataStore store_;
    AssetService assetService_{assets_.Path()};
    HostServices services_{store_, assetService_, [] {}};
    EventBus bus_;
    PluginSet plugins_;
    std::unique_ptr<Dispatcher> dispatcher_;
};

TEST_F(PluginStreamTest, AStreamThatNeverEndsIsCutOff) {
    struct Case {
        const char* target;
        Dispatcher::StreamLimits limits;
        int status;
        const char* message;
    };
    const Case cases[] = {
        // Nothing but "more to come": the bound on empty pieces ends it long before the deadline.
        {"/fake/v1/endless/stall", {600000, 200}, 502, "gave 200 empty pieces in a row"},
        // A byte at a time, for ever: the deadline ends it.
        {"/fake/v1/endless/trickle", {300, 200}, 504, "did not end within 300 ms"},
    };
    for (const Case& c : cases) {
        dispatcher_->SetStreamLimits(c.limits);
        const OutgoingAnswer answer = Get(c.target);
        EXPECT_EQ(answer.status, c.status) << c.target;
        EXPECT_NE(answer.body.find(c.message), std::string::npos) << answer.body;
        EXPECT_NE(answer.body.find("\"httpStatus\":" + std::to_string(c.status)), std::string::npos)
            << answer.body;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
