// Runs kel-host with the real plug-in and drives it over HTTP.
#ifdef KEL_PLUGIN_PATH

#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "tests/tools/support/file_contents.h"
#include "tests/tools/support/host_client.h"
#include "tests/tools/support/host_process.h"
#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// Two ways of running are mixed here: RunHost for commands that end by themselves and leave an
// exit code and output, and StartHost and StopHost for a host that keeps serving while a test
// sends requests. Tests that need no server skip StartHost, so client_ stays null in them.
class PluginHostTest : public ::testing::Test {
protected:
    // Returns void because ASSERT macros leave the function with a plain return. The client is
    // built after Start has succeeded, since HostClient takes the running host.
    void StartHost() {
        ASSERT_TRUE(host_.Start({"--plugin", KEL_PLUGIN_PATH, "--assets",
                                 std::string(KEL_SOURCE_DIR) + "/examples/assets", "--state-dir",
                                 state_.Path()}))
            << host_.Err();
        client_ = std::make_unique<httplib::Client>(HostClient(host_));
        client_->set_read_timeout(30, 0);
    }

    // Ending cleanly is part of the check: after SIGTERM the host must exit with 0, and otherwise
    // its error output is shown.
    void StopHost() {
        host_.Kill(SIGTERM);
        ASSERT_EQ(host_.Wait(), 0) << host_.Err();
    }

    // Members are destroyed in reverse order, so the client goes first, then the host process, and
    // the state directory it was given goes last.
    TempDir state_;
    HostProcess host_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(PluginHostTest, ARefusedVersionEndsWithThePluginsReport) {
    const Finished run =
        RunHost({"describe", "--plugin", KEL_PLUGIN_PATH, "--host-version", "19.0.0"});
    EXPECT_NE(run.exitCode, 0);
    EXPECT_NE(run.err.find("ALE-EECF0606"), std::string::npos) << run.err;
}

TEST_F(PluginHostTest, ACorruptSettingsFileStopsTheStartAndIsKept) {
    const std::string path = state_.Path() + "/install-settings.json";
    const std::string corrupt = "{\"licensesAgreedTo\": {\"00FF\": null,";
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the host starts.
    std::ofstream(path) << corrupt;
    const Finished run = RunHost({"run", "--plugin", KEL_PLUGIN_PATH, "--state-dir", state_.Path(),
                                  "--listen", "127.0.0.1:0"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_NE(run.err.find("is not valid JSON"), std::string::npos) << run.err;
    // A byte for byte comparison: a start that replaced the broken file with fresh defaults would
    // fail here, even with the right exit code.
    EXPECT_EQ(ReadFile(path), corrupt);
}

TEST_F(PluginHostTest, DescriptionAndOpenApiShowTheFourEndpoints) {
    const Finished described = RunHost({"describe", "--plugin", KEL_PLUGIN_PATH});
    ASSERT_EQ(described.exitCode, 0) << described.err;
    rapidjson::Document doc;
    doc.Parse(described.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << described.out;
    std::set<std::string> routes;
    for (const auto& f : doc["functions"].GetArray()) {
        routes.insert(std::string(f["method"].GetString()) + " " + f["path"].GetString());
    }
    const std::set<std::string> expected = {
        "GET /kel-license-agreement/v1/agreements", "GET /kel-license-agreement/v1/all-agreements",
        "POST /kel-license-agreement/v1/agreements/{id}/accept",
        "POST /kel-license-agreement/v1/agreements/{id}/decline"};
    EXPECT_EQ(routes, expected);
    bool hasAgreementType = false;
    for (const auto& t : doc["types"].GetArray()) {
        hasAgreementType |=
            std::string(t["name"].GetString()) == "KelLicenseAgreementLicenseAgreement";
    }
    EXPECT_TRUE(hasAgreementType);

    StartHost();
    httplib::Result r = client_->Get("/host/v1/openapi.json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    rapidjson::Document api;
    api.Parse(r->body.c_str());
    ASSERT_FALSE(api.HasParseError()) << r->body;
    EXPECT_STREQ(api["openapi"].GetString(), "3.0.3");
    std::set<std::string> operations;
    for (const auto& path : api["paths"].GetObject()) {
        for (const auto& op : path.value.GetObject()) {
            // The host's own endpoints are tagged as such; the rest are the plug-in's.
            const bool hosts = op.value.HasMember("tags") && op.value["tags"].Size() == 1 &&
                               std::string(op.value["tags"][0].GetString()) == "kel-host";
            if (!hosts) {
                operations.insert(std::string(op.name.GetString()) + " " + path.name.GetString());
            }
        }
    }
    EXPECT_EQ(operations,
              (std::set<std::string>{"get /kel-license-agreement/v1/agreements",
                                     "get /kel-license-agreement/v1/all-agreements",
                                     "post /kel-license-agreement/v1/agreements/{id}/accept",
                                     "post /kel-license-agreement/v1/agreements/{id}/decline"}));
    const auto& accept = api["paths"]["/kel-license-agreement/v1/agreements/{id}/accept"]["post"];
    EXPECT_STREQ(accept["parameters"][0]["name"].GetString(), "id");
    EXPECT_STREQ(accept["parameters"][0]["in"].GetString(), "path");
    // What the document promises is what the host answers.
    struct Call {
        const char* method;
        const char* path;
        const char* documented;
    };
    const Call calls[] = {
        {"get", "/kel-license-agreement/v1/agreements", "/kel-license-agreement/v1/agreements"},
        {"post", "/kel-license-agreement/v1/agreements/1/accept",
         "/kel-license-agreement/v1/agreements/{id}/accept"},
        {"post", "/kel-license-agreement/v1/agreements/2/decline",
         "/kel-license-agreement/v1/agreements/{id}/decline"},
    };
    for (const Call& call : calls) {
        httplib::Result answer =
            std::string(call.method) == "get" ? client_->Get(call.path) : client_->Post(call.path);
        ASSERT_TRUE(answer) << call.path;
        const auto& responses = api["paths"][call.documented][call.method]["responses"];
        EXPECT_TRUE(responses.HasMember(std::to_string(answer->status).c_str()))
            << call.path << " answered " << answer->status;
        if (answer->status == 204) {
            EXPECT_TRUE(answer->body.empty()) << answer->body;
        }
    }
    // The decline ended the host.
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
}

}  // namespace
}  // namespace Zarn::KelHost

#endif  // KEL_PLUGIN_PATH
