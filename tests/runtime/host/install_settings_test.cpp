#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "runtime/host/install_settings.h"
#include "started_plugin.h"
#include "support/unaligned.h"

namespace Zarn::Runtime {
namespace {

using TestSupport::Copy;

using TestSupport::Answer;
using TestSupport::TestHost;
using TestSupport::TestValue;

class InstallSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(plugin_.Start(host_), 1);
        host_.ClearRecords();
    }
    // Comes before plugin_ so that the plugin is destroyed first, while its host still exists.
    TestHost host_;
    PluginHandle plugin_;
};

TEST_F(InstallSettingsTest, ReadIsAGetOfTheKeysPath) {
    host_.SetAnswer(HttpMethod::Get, "/data-store/v1/install-settings/globals",
                    Answer::Value(TestValue::Structure({{"region", TestValue::String("EU")}})));
    CallResult read = ReadInstallSetting(*plugin_, "globals");
    ASSERT_TRUE(read.Ok()) << read.ErrorText();
    EXPECT_EQ(read.result.GetValue().FindMember("region").GetString(), "EU");
    const auto requests = host_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Copy(requests[0].raw.method), TestSupport::Code(HttpMethod::Get));
    EXPECT_EQ(requests[0].path, "/data-store/v1/install-settings/globals");
    EXPECT_EQ(Copy(requests[0].raw.namedArgumentCount), 0u);
    EXPECT_EQ(Copy(requests[0].raw.namedArguments), nullptr);

    host_.SetAnswer(HttpMethod::Get, "/data-store/v1/install-settings/globals",
                    Answer::Error("down", 500));
    CallResult failed = ReadInstallSetting(*plugin_, "globals");
    EXPECT_EQ(failed.ErrorText(),
              "Error response for GET /data-store/v1/install-settings/globals: down");
    EXPECT_EQ(failed.status, 500u);
}

TEST_F(InstallSettingsTest, WriteIsAPostWithTheValueAsBody) {
    const std::string path = "/data-store/v1/install-settings/licensesAgreedTo";
    host_.SetAnswer(HttpMethod::Post, path, Answer::Value({}));
    Value value;
    value.Member("abc").SetBool(true);
    EXPECT_TRUE(WriteInstallSetting(*plugin_, "licensesAgreedTo", value));
    const auto requests = host_.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(Copy(requests[0].raw.method), TestSupport::Code(HttpMethod::Post));
    EXPECT_EQ(requests[0].path, path);
    ASSERT_EQ(requests[0].arguments.size(), 1u);
    // No name marks the argument as positional: the value is the whole body, not a member of it.
    EXPECT_FALSE(requests[0].arguments[0].name.has_value());
    EXPECT_EQ(requests[0].arguments[0].value,
              TestValue::Structure({{"abc", TestValue::Bool(true)}}));

    host_.SetAnswer(HttpMethod::Post, path, Answer::Error("read-only", 403));
    EXPECT_FALSE(WriteInstallSetting(*plugin_, "licensesAgreedTo", value));
    // Counts both writes: the failed one must release its response too, although the caller gets
    // just a bool.
    EXPECT_EQ(host_.Counts().responsesReleased, host_.Counts().responsesGiven);
}

}  // namespace
}  // namespace Zarn::Runtime
