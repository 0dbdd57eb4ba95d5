// One kel-host serving several plug-ins: the real plug-in and the stand-in
// built under two names, answering side by side, calling each other through
// the host and hearing each other's events.
#ifdef KEL_PLUGIN_PATH

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "tests/tools/support/event_stream_reader.h"
#include "tests/tools/support/host_client.h"
#include "tests/tools/support/host_process.h"
#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// The stand-ins as this build made them, or (for the Windows host) the DLLs named here.
std::string Chosen(const char* variable, const char* built) {
    // An empty variable counts as unset. The result is a std::string copy, so it no longer depends
    // on the environment.
    const char* chosen = std::getenv(variable);
    return chosen != nullptr && *chosen != '\0' ? chosen : built;
}

std::string Fake() {
    return Chosen("KEL_TEST_FAKE_PLUGIN", KEL_FAKE_PLUGIN_PATH);
}

std::string FakeB() {
    return Chosen("KEL_TEST_FAKE_B_PLUGIN", KEL_FAKE_B_PLUGIN_PATH);
}

// Text that is not valid JSON leaves the document null, so a caller's IsArray or IsObject check
// fails and can print the body before a member is accessed. Parse copies the strings, so the
// document may outlive the text.
rapidjson::Document Json(const std::string& text) {
    rapidjson::Document doc;
    doc.Parse(text.c_str());
    return doc;
}

// Runs one host per test. The members are destroyed in reverse order: the client, then host_,
// which kills and reaps a process still running, and last state_, so the state directory outlives
// the process that uses it.
class SeveralPluginsTest : public ::testing::Test {
protected:
    // The plug-ins keep the given order on the command line, and the first test relies on it for
    // the plug-in list and for the order of stopping.
    void StartHost(const std::vector<std::string>& plugins) {
        std::vector<std::string> args = {"--assets",
                                         std::string(KEL_SOURCE_DIR) + "/examples/assets",
                                         "--state-dir", state_.Path()};
        for (const std::string& plugin : plugins) {
            args.push_back("--plugin");
            args.push_back(plugin);
        }
        ASSERT_TRUE(host_.Start(args)) << host_.Err();
        // Start has to come first: it reads the port and the token from the host's output, and the
        // client needs both.
        client_ = std::make_unique<httplib::Client>(HostClient(host_));
        client_->set_read_timeout(30, 0);
    }

    // Expects an orderly exit: Wait gives 0 only when the process ended by itself with code 0, and
    // -1 after a timeout or a death by signal. The error output stays readable until host_ is
    // destroyed.
    void StopHost() {
        host_.Kill(HostStopSignal());
        ASSERT_EQ(host_.Wait(), 0) << host_.Err();
    }

    httplib::Result Get(const std::string& path) { return client_->Get(path); }

    TempDir state_;
    HostProcess host_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(SeveralPluginsTest, BothAnswerAndOneCallsTheOther) {
    StartHost({PluginUnderTest(KEL_PLUGIN_PATH), Fake()});
    httplib::Result agreements = Get("/kel-license-agreement/v1/agreements");
    ASSERT_TRUE(agreements);
    EXPECT_EQ(agreements->status, 200) << agreements->body;
    const rapidjson::Document list = Json(agreements->body);
    ASSERT_TRUE(list.IsArray()) << agreements->body;
    httplib::Result region = Get("/fake/v1/region");
    ASSERT_TRUE(region);
    EXPECT_EQ(region->status, 200) << region->body;

    // The stand-in asks the real plug-in for its list through SendRequest.
    httplib::Result relayed = Get("/fake/v1/relay?to=/kel-license-agreement/v1/agreements");
    ASSERT_TRUE(relayed);
    ASSERT_EQ(relayed->status, 200) << relayed->body;
    const rapidjson::Document answer = Json(relayed->body);
    ASSERT_TRUE(answer.IsObject()) << relayed->body;
    // The relay reports its count as text, so the size of the directly fetched array is turned
    // into a string for the comparison.
    EXPECT_EQ(answer["count"].GetString(), std::to_string(list.Size())) << relayed->body;

    // The host's own routes stay the host's, whoever asks.
    httplib::Result stored = Get("/fake/v1/relay?to=/data-store/v1/install-settings/globals");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200) << stored->body;

    httplib::Result plugins = Get("/host/v1/plugins");
    ASSERT_TRUE(plugins);
    ASSERT_EQ(plugins->status, 200);
    const rapidjson::Document described = Json(plugins->body);
    ASSERT_TRUE(described.IsObject()) << plugins->body;
    // Has to hold before the indexing below, which is valid only for elements that exist.
    ASSERT_EQ(described["plugins"].Size(), 2u) << plugins->body;
    EXPECT_STREQ(described["plugins"][0]["name"].GetString(), "kel-license-agreement");
    EXPECT_GT(described["plugins"][0]["memory"]["allocations"].GetUint64(), 0u);
    EXPECT_STREQ(described["plugins"][1]["name"].GetString(), "fake");
    StopHost();

    // Stopped in the reverse order of their start, each with its own figures.
    const std::string err = host_.Err();
    const auto fake = err.find("kel-host: stopping fake (");
    const auto real = err.find("kel-host: stopping kel-license-agreement (peak ");
    // A line not found gives npos, the largest value, so without these checks a lost line of the
    // real plug-in would still pass the order comparison.
    ASSERT_NE(fake, std::string::npos) << err;
    ASSERT_NE(real, std::string::npos) << err;
    EXPECT_LT(fake, real) << err;
    EXPECT_NE(err.find("fake: fake plug-in started"), std::string::npos) << err;
}

TEST_F(SeveralPluginsTest, ACallChainBackIntoAWaitingPluginIsRefused) {
    StartHost({Fake(), FakeB()});
    httplib::Result across = Get("/fake/v1/relay?to=/fake-b/v1/region");
    ASSERT_TRUE(across);
    EXPECT_EQ(across->status, 200) << across->body;

    struct Case {
        const char* path;
        const char* chain;
    };
    // The inner ?to= is not escaped: the first relay has to hand on everything after its own to=,
    // so that fake-b receives /fake-b/v1/relay?to=/fake/v1/region and asks fake again. At that
    // point fake is still waiting for its own answer, which closes the circle and gives 508.
    const Case cases[] = {
        {"/fake/v1/relay?to=/fake/v1/region", "fake -> fake"},
        {"/fake/v1/relay?to=/fake-b/v1/relay?to=/fake/v1/region", "fake -> fake-b -> fake"},
    };
    for (const Case& c : cases) {
        httplib::Result refused = Get(c.path);
        ASSERT_TRUE(refused) << c.path;
        EXPECT_EQ(refused->status, 508) << refused->body;
        EXPECT_NE(refused->body.find(c.chain), std::string::npos) << refused->body;
        EXPECT_NE(refused->body.find("waiting for an answer"), std::string::npos) << refused->body;
    }
    // Both still answer afterwards: nothing was left waiting.
    for (const char* path : {"/fake/v1/region", "/fake-b/v1/region"}) {
        httplib::Result r = Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 200) << path;
    }
    StopHost();
}

TEST_F(SeveralPluginsTest, EventsReachEveryPluginAndTheEventStream) {
    StartHost({Fake(), FakeB()});
    EventStreamReader events(host_.Port(), host_.Token());
    // The event must not be sent before the host has registered the stream, or the reader could
    // miss it.
    ASSERT_TRUE(events.WaitConnected());
    httplib::Result sent = client_->Post("/fake/v1/event");
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 204) << sent->body;
    EXPECT_TRUE(events.WaitFor([](const StreamEvent& e) {
        return e.name == "OnFakeEvent" && e.Text("uri") == "/fake/v1/event";
    }));
    // The sender is asked as well, since fake has to hear its own event.
    for (const char* path : {"/fake-b/v1/heard", "/fake/v1/heard"}) {
        httplib::Result heard = Get(path);
        ASSERT_TRUE(heard) << path;
        const rapidjson::Document doc = Json(heard->body);
        ASSERT_TRUE(doc.IsObject()) << heard->body;
        EXPECT_STREQ(doc["event"].GetString(), "OnFakeEvent") << path;
        EXPECT_STREQ(doc["uri"].GetString(), "/fake/v1/event") << path;
    }
    StopHost();
}

TEST_F(SeveralPluginsTest, TheRealPluginsEventsReachTheOtherOne) {
    StartHost({PluginUnderTest(KEL_PLUGIN_PATH), Fake()});
    httplib::Result pending = Get("/kel-license-agreement/v1/agreements");
    ASSERT_TRUE(pending);
    const rapidjson::Document list = Json(pending->body);
    // An empty list ends the test here, before list[0] is read.
    ASSERT_TRUE(list.IsArray() && list.Size() > 0) << pending->body;
    const std::string id = list[0]["id"].GetString();
    httplib::Result accepted =
        client_->Post("/kel-license-agreement/v1/agreements/" + id + "/accept");
    ASSERT_TRUE(accepted);
    EXPECT_LT(accepted->status, 300) << accepted->body;
    httplib::Result heard = Get("/fake/v1/heard");
    ASSERT_TRUE(heard);
    const rapidjson::Document doc = Json(heard->body);
    ASSERT_TRUE(doc.IsObject()) << heard->body;
    EXPECT_STREQ(doc["event"].GetString(), "OnJsonApiEvent") << heard->body;
    StopHost();
}

TEST_F(SeveralPluginsTest, RefusesTwoPluginsOfOneNameNamingBoth) {
    // The stand-in under another file name: its entry point must then be given.
    TempDir copies;
    const std::string fake = Fake();
    // Only the stem changes, the extension is kept. The host derives the entry point from the
    // stem, so other-fake makes it look for load_other_fake, which the copied plug-in does not
    // have; hence --entry load_fake.
    const std::string copy =
        copies.Path() + "/other-fake" + std::filesystem::path(fake).extension().string();
    std::filesystem::copy_file(fake, copy);

    const Finished described = RunHost({"describe", "--plugin", copy, "--entry", "load_fake"});
    EXPECT_EQ(described.exitCode, 0) << described.err;
    const Finished unnamed = RunHost({"describe", "--plugin", copy});
    EXPECT_NE(unnamed.exitCode, 0);
    EXPECT_NE(unnamed.err.find("has no entry point load_other_fake"), std::string::npos)
        << unnamed.err;

    // --entry is given for the copy, as the first plug-in keeps its usual file name. Both then
    // carry the name fake, and the host has to end by itself with code 1 and name both paths
    // instead of starting to serve.
    const Finished twice = RunHost({"run", "--listen", "127.0.0.1:0", "--state-dir", state_.Path(),
                                    "--plugin", fake, "--plugin", copy, "--entry", "load_fake"});
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_NE(twice.err.find("have the same short name 'fake'"), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find(fake), std::string::npos) << twice.err;
    EXPECT_NE(twice.err.find(copy), std::string::npos) << twice.err;
}

}  // namespace
}  // namespace Zarn::KelHost

#endif  // KEL_PLUGIN_PATH
