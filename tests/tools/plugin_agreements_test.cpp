// Runs kel-host with the real plug-in and drives it over HTTP, as a person or
// a client's user interface would.
#ifdef KEL_PLUGIN_PATH

#include <openssl/evp.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "tests/tools/support/event_stream_reader.h"
#include "tests/tools/support/file_contents.h"
#include "tests/tools/support/host_client.h"
#include "tests/tools/support/host_process.h"
#include "tests/tools/support/load_client.h"
#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// The first list holds what is still to be accepted and loses an entry on each acceptance; the
// second keeps showing both texts. Their ids are unrelated: after a fresh start the Eula is 1 in
// the first and 0 in the second.
constexpr const char* kAgreements = "/kel-license-agreement/v1/agreements";
constexpr const char* kAllAgreements = "/kel-license-agreement/v1/all-agreements";

// Reads the expected text from the example assets, which are also the folder StartHost serves by
// default, so both sides come from the same file.
std::string Example(const std::string& relative) {
    return ReadFile(std::string(KEL_SOURCE_DIR) + "/examples/assets/" + relative);
}

// Gives the digest as upper-case hex, high half of each byte first: 0xA7 becomes kHex[10] and
// kHex[7], "A7". MD5 has 16 bytes, so the result has 32 characters. The settings file names
// accepted texts in this form, so the case of the letters matters when looking them up.
std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out.push_back(kHex[digest[i] >> 4]);
        out.push_back(kHex[digest[i] & 15]);
    }
    return out;
}

struct Agreement {
    std::string id;
    std::string type;
    std::string text;
    // Compares id, type and the whole text, which lets a test compare complete lists, order
    // included, in one EXPECT_EQ.
    bool operator==(const Agreement&) const = default;
};

// GoogleTest uses this to print a mismatch. Only the first 30 characters of the text are shown, so
// two texts that differ further on look alike in the output.
std::ostream& operator<<(std::ostream& out, const Agreement& a) {
    return out << "{" << a.id << ", " << a.type << ", " << a.text.substr(0, 30) << "...}";
}

// Turns the body of either list into values. A body that is not an array is reported with
// ADD_FAILURE, since the fatal ASSERT macros cannot be used in a function that returns a value;
// the caller then goes on with an empty list. Each item must have the three members as strings.
std::vector<Agreement> ParseList(const std::string& body) {
    rapidjson::Document doc;
    doc.Parse(body.c_str());
    std::vector<Agreement> out;
    if (!doc.IsArray()) {
        ADD_FAILURE() << "not a list: " << body;
        return out;
    }
    for (const auto& item : doc.GetArray()) {
        out.push_back(
            {item["id"].GetString(), item["licenseType"].GetString(), item["text"].GetString()});
    }
    return out;
}

// Runs a host process against one state directory per test. StartHost may be called again after
// the host has ended, and since the directory stays the same, the second process finds what the
// first one stored.
class PluginAgreementsTest : public ::testing::Test {
protected:
    std::vector<std::string> Args(const std::string& assets) const {
        return {"--plugin",   PluginUnderTest(KEL_PLUGIN_PATH), "--assets", assets, "--state-dir",
                state_.Path()};
    }

    // The ASSERT leaves this function only, not the test that called it. A new client is made for
    // each start, so no connection to an earlier process is used again.
    void StartHost(const std::string& assets = std::string(KEL_SOURCE_DIR) + "/examples/assets") {
        ASSERT_TRUE(host_.Start(Args(assets))) << host_.Err();
        client_ = std::make_unique<httplib::Client>(HostClient(host_));
        client_->set_read_timeout(30, 0);
    }

    // Asks the host to stop and waits for it, so the process is gone on return. A status other
    // than 0 fails the test, which makes each call a check of the orderly shutdown too.
    void StopHost() {
        host_.Kill(HostStopSignal());
        ASSERT_EQ(host_.Wait(), 0) << host_.Err();
    }

    // Any answer but 200 is recorded as a failure, with -1 standing for no answer at all, and
    // gives an empty list. A test that expects an empty list therefore still fails when the
    // request did.
    std::vector<Agreement> List(const char* path) {
        httplib::Result r = client_->Get(path);
        if (!r || r->status != 200) {
            ADD_FAILURE() << path << ": " << (r ? r->status : -1);
            return {};
        }
        return ParseList(r->body);
    }

    // Returns the status, or -1 when no answer came; in that case body is left as it was.
    int Post(const std::string& path, std::string* body = nullptr) {
        httplib::Result r = client_->Post(path);
        if (!r) {
            return -1;
        }
        if (body != nullptr) {
            *body = r->body;
        }
        return r->status;
    }

    // The names are put into the JSON without escaping, so they must not hold quotes or
    // backslashes.
    int ChangeRegion(const std::string& region, const std::string& locale) {
        httplib::Result r = client_->Post(
            "/host/v1/region-locale",
            "{\"region\":\"" + region + "\",\"locale\":\"" + locale + "\"}", "application/json");
        return r ? r->status : -1;
    }

    // Declared before the host, so the directory is destroyed after the host object that was
    // started with its path.
    TempDir state_;
    HostProcess host_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(PluginAgreementsTest, ListsAcceptsAndRemembersAcrossARestart) {
    StartHost();
    const std::string eula = Example("eula.txt");
    const std::string tou = Example("tou.txt");
    EXPECT_EQ(List(kAgreements),
              (std::vector<Agreement>{{"1", "Eula", eula}, {"2", "TermsOfUse", tou}}));
    EXPECT_EQ(List(kAllAgreements),
              (std::vector<Agreement>{{"0", "Eula", eula}, {"1", "TermsOfUse", tou}}));

    // Accepting 1 does not renumber the rest: TermsOfUse keeps id 2 for as long as this process
    // runs.
    EXPECT_EQ(Post(std::string(kAgreements) + "/1/accept"), 204);
    EXPECT_EQ(List(kAgreements), (std::vector<Agreement>{{"2", "TermsOfUse", tou}}));
    std::string body;
    // The id is used up by the first acceptance, so repeating it is an error and not a silent
    // success.
    EXPECT_EQ(Post(std::string(kAgreements) + "/1/accept", &body), 404);
    EXPECT_EQ(body, R"({"httpStatus":404,"message":"No license agreement with ID 1"})");
    // Read while the host is still running, so the acceptance must be in the file by the time it
    // was answered, not just at shutdown.
    const std::string settings = ReadFile(state_.Path() + "/install-settings.json");
    EXPECT_NE(settings.find(Md5Hex(eula)), std::string::npos) << settings;
    StopHost();

    StartHost();
    // The new process leaves out the accepted text by its digest and numbers what is left from 1,
    // so TermsOfUse moves from id 2 to 1.
    EXPECT_EQ(List(kAgreements), (std::vector<Agreement>{{"1", "TermsOfUse", tou}}));
    EXPECT_EQ(List(kAllAgreements).size(), 2u);
    StopHost();
}

TEST_F(PluginAgreementsTest, DeclineQuitsTheHostAndRecordsNothing) {
    StartHost();
    EXPECT_EQ(Post(std::string(kAgreements) + "/2/decline"), 204);
    // The decline itself ends the host, so the test waits for the exit instead of calling
    // StopHost, which would send a signal first.
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
    EXPECT_NE(host_.Err().find("Declined TermsOfUse agreement."), std::string::npos) << host_.Err();
    StartHost();
    // Both agreements are pending again in the same state directory, so the decline left no trace
    // in the settings.
    EXPECT_EQ(List(kAgreements).size(), 2u);
    std::string body;
    // Declining an unknown id must not quit the host: StopHost below still needs a running process
    // to end with status 0.
    EXPECT_EQ(Post(std::string(kAgreements) + "/9/decline", &body), 404);
    EXPECT_EQ(body, R"({"httpStatus":404,"message":"No license agreement with ID 9"})");
    StopHost();
}

// A page of another origin, or one reached through a rebound name, can neither
// accept on the player's behalf nor decline (which quits the host); the same
// requests from the host's own origin with the token are served.
TEST_F(PluginAgreementsTest, AnotherOriginCannotAcceptOrDecline) {
    StartHost();
    const std::string own = "127.0.0.1:" + std::to_string(host_.Port());
    // In turn: a page from another site, a name that leads to this address but is not the host's
    // own, and the "null" origin browsers send for pages without a real one, such as sandboxed
    // frames.
    const httplib::Headers foreign[] = {
        {{"Origin", "http://evil.example"}},
        {{"Host", "evil.example"}},
        {{"Origin", "null"}},
    };
    for (const httplib::Headers& headers : foreign) {
        // Only ids 1 and 2 exist, yet all twenty must give 403. A 404 for id 3 would mean that the
        // agreement was looked up before the origin was judged, and would tell the caller which
        // ids exist.
        for (int n = 1; n <= 20; ++n) {
            httplib::Result r = client_->Post(
                std::string(kAgreements) + "/" + std::to_string(n) + "/accept", headers, "", "");
            ASSERT_TRUE(r);
            EXPECT_EQ(r->status, 403) << n << ": " << r->body;
        }
        httplib::Result decline =
            client_->Post(std::string(kAgreements) + "/2/decline", headers, "", "");
        ASSERT_TRUE(decline);
        EXPECT_EQ(decline->status, 403);
    }
    // Nothing was accepted, and the host is still there.
    EXPECT_EQ(List(kAgreements).size(), 2u);
    const httplib::Headers mine = {{"Origin", "http://" + own}};
    httplib::Result accepted = client_->Post(std::string(kAgreements) + "/1/accept", mine, "", "");
    ASSERT_TRUE(accepted);
    EXPECT_EQ(accepted->status, 204) << accepted->body;
    EXPECT_EQ(List(kAgreements).size(), 1u);
    httplib::Result declined = client_->Post(std::string(kAgreements) + "/2/decline", mine, "", "");
    ASSERT_TRUE(declined);
    EXPECT_EQ(declined->status, 204) << declined->body;
    // The accepted decline ends the host, so there is nothing left for StopHost to stop.
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
}

// A decline while other clients keep the host busy: the requests in flight
// finish, the plug-in is stopped only after them, and the host still ends
// with status 0.
TEST_F(PluginAgreementsTest, DeclineUnderTrafficEndsTheHostCleanly) {
    StartHost();
    // An open stream must not hold the host up either.
    EventStreamReader events(host_.Port(), host_.Token());
    ASSERT_TRUE(events.WaitConnected()) << host_.Err();
    std::atomic<bool> running{true};
    std::atomic<int> answered{0};
    std::atomic<int> wrong{0};
    std::vector<std::thread> clients;
    // The client number picks both the request and the connection mode: 0, 1, 4 and 5 read the
    // list, 2, 3, 6 and 7 accept an id that does not exist, and even numbers keep their connection
    // open. Each kind of request is thus sent over both kinds of connection.
    for (int c = 0; c < 8; ++c) {
        // The loop variable is captured by value because it changes while the threads run; the
        // counters and the flag are shared by reference and outlive the threads, which are joined
        // below.
        clients.emplace_back([&, c] {
            httplib::Client client = HostClient(host_);
            client.set_read_timeout(30, 0);
            client.set_keep_alive(c % 2 == 0);
            while (running.load()) {
                httplib::Result r = c % 4 < 2
                                        ? client.Get(kAllAgreements)
                                        : client.Post(std::string(kAgreements) + "/77/accept");
                if (!r) {
                    return;  // the host has closed its door
                }
                // Whatever is answered is a whole, right answer; a request that comes
                // in while the host stops is told so rather than cut off.
                const bool stopping =
                    r->status == 503 && r->body.find("the host is stopping") != std::string::npos;
                // A list must hold both agreements even while the host is stopping: the decline
                // may turn requests away, but must not show a half-emptied list.
                if (stopping || (c % 4 < 2 ? r->status == 200 && ParseList(r->body).size() == 2
                                           : r->status == 404)) {
                    answered.fetch_add(1);
                } else {
                    wrong.fetch_add(1);
                }
            }
        });
    }
    // The decline waits for 200 good answers, so that the clients are surely busy by then. A wrong
    // answer or 60 seconds ends the wait early, so the test cannot hang here.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answered.load() < 200 && wrong.load() == 0 &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(Post(std::string(kAgreements) + "/1/decline"), 204);
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
    // Cleared only after the host has exited, so the clients keep sending through the whole
    // shutdown. Most leave the loop on their own when a request gets no answer.
    running = false;
    for (auto& t : clients) {
        t.join();
    }
    // The counter is final here because the threads have been joined.
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_NE(host_.Err().find("Declined Eula agreement."), std::string::npos) << host_.Err();
    EXPECT_NE(host_.Err().find("kel-host: stopped"), std::string::npos) << host_.Err();
}

TEST_F(PluginAgreementsTest, EventStreamFollowsEveryChange) {
    StartHost();
    // The stream is connected before the first change, because an event sent earlier might not be
    // seen by this reader.
    EventStreamReader events(host_.Port(), host_.Token());
    ASSERT_TRUE(events.WaitConnected()) << host_.Err();

    ASSERT_EQ(Post(std::string(kAgreements) + "/1/accept"), 204);
    // Builds a predicate for one id. The id is copied into the inner lambda, which is used after
    // this call has returned.
    auto deleted = [](const std::string& id) {
        return [id](const StreamEvent& e) {
            return e.name == "OnJsonApiEvent_kel-license-agreement_v1_agreements" &&
                   e.Text("eventType") == "Delete" &&
                   e.Text("uri") == "/kel-license-agreement/v1/agreements/" + id;
        };
    };
    EXPECT_TRUE(events.WaitFor(deleted("1")));
    // The same deletion is also sent under the general event name, for listeners that do not
    // follow one resource.
    EXPECT_TRUE(events.WaitFor([](const StreamEvent& e) {
        return e.name == "OnJsonApiEvent" && e.Text("eventType") == "Delete" &&
               e.Text("uri") == "/kel-license-agreement/v1/agreements/1";
    }));

    // A region change, seen first, deletes what is pending, then rebuilds both lists
    // with the reloaded texts, each change in its turn.
    ASSERT_EQ(ChangeRegion("EUW", "de_DE"), 200);
    const std::string germanEula = Example("EUW/de_DE/eula.txt");
    const std::string germanTou = Example("EUW/de_DE/tou.txt");
    // The type checks come before the lookups on purpose: RapidJSON asserts when a member is asked
    // of something that is not an object, and && stops before that happens.
    auto created = [](const std::string& id, const std::string& text) {
        return [id, text](const StreamEvent& e) {
            return e.name == "OnJsonApiEvent_kel-license-agreement_v1_agreements" &&
                   e.Text("eventType") == "Create" &&
                   e.Text("uri") == "/kel-license-agreement/v1/agreements/" + id &&
                   e.json.IsObject() && e.json["data"].IsObject() &&
                   e.json["data"]["id"].GetString() == id &&
                   e.json["data"]["text"].GetString() == text;
        };
    };
    // The size is compared before data[size - 1] is read, which keeps the index in range; size
    // must be at least 1. Looking at the last text tells the two updates apart: one entry ending
    // in the Eula, then two ending in the terms of use.
    auto listed = [](const std::string& lastText, rapidjson::SizeType size) {
        return [lastText, size](const StreamEvent& e) {
            return e.name == "OnJsonApiEvent_kel-license-agreement_v1_all-agreements" &&
                   e.Text("eventType") == "Update" &&
                   e.Text("uri") == "/kel-license-agreement/v1/all-agreements" &&
                   e.json.IsObject() && e.json["data"].IsArray() && e.json["data"].Size() == size &&
                   e.json["data"][size - 1]["text"].GetString() == lastText;
        };
    };
    // Id 1 was accepted above, so only 2 is left to delete, and the new agreements go on with 3
    // and 4. Each text shows up in the full list before its pending entry is created. A negative
    // index means that no such event was found.
    const int order[] = {
        events.IndexOf([](const StreamEvent& e) {
            return e.name == "OnRegionLocaleChanged" && e.Text("region") == "EUW" &&
                   e.Text("locale") == "de_DE";
        }),
        events.IndexOf(deleted("2")),
        events.IndexOf(listed(germanEula, 1)),
        events.IndexOf(created("3", germanEula)),
        events.IndexOf(listed(germanTou, 2)),
        events.IndexOf(created("4", germanTou)),
    };
    for (std::size_t i = 0; i < std::size(order); ++i) {
        EXPECT_GE(order[i], 0) << "event " << i << " never came";
        // The first entry has no predecessor to compare with. Other events may lie in between;
        // only the relative order counts.
        if (i > 0) {
            EXPECT_LT(order[i - 1], order[i]) << "event " << i << " came too early";
        }
    }
    StopHost();
}

TEST_F(PluginAgreementsTest, RegionAndLocaleChooseTheTexts) {
    StartHost();
    struct Case {
        const char* region;
        const char* locale;
        const char* eula;
        const char* tou;
    };
    const Case cases[] = {
        {"EUW", "de_DE", "EUW/de_DE/eula.txt", "EUW/de_DE/tou.txt"},
        {"NA", "en_US", "NA/en_US/eula.txt", "NA/en_US/tou.txt"},
        {"OCE", "fr_FR", "fr_FR/eula.txt", "fr_FR/tou.txt"},  // a locale for every region
        {"EUW", "en_GB", "eula.txt", "tou.txt"},              // nothing specific: the default
    };
    // The start used ids 1 and 2, and each change takes two new ones without reusing any: 3 and 4
    // for EUW/de_DE, 5 and 6 for NA/en_US, then 7 and 8, then 9 and 10. The full list starts at 0
    // each time.
    int nextId = 3;
    for (const Case& c : cases) {
        ASSERT_EQ(ChangeRegion(c.region, c.locale), 200);
        const std::vector<Agreement> expected = {
            {std::to_string(nextId), "Eula", Example(c.eula)},
            {std::to_string(nextId + 1), "TermsOfUse", Example(c.tou)}};
        nextId += 2;
        EXPECT_EQ(List(kAgreements), expected) << c.region << "/" << c.locale;
        EXPECT_EQ(List(kAllAgreements),
                  (std::vector<Agreement>{{"0", "Eula", Example(c.eula)},
                                          {"1", "TermsOfUse", Example(c.tou)}}));
    }
    // The choice survives a restart: "globals" is kept with the settings, and the
    // fresh plug-in numbers its pending agreements from 1 again.
    ASSERT_EQ(ChangeRegion("EUW", "de_DE"), 200);
    StopHost();
    StartHost();
    const std::string germanEula = Example("EUW/de_DE/eula.txt");
    const std::string germanTou = Example("EUW/de_DE/tou.txt");
    // Reading the lists without another region change shows that the new process took the stored
    // choice by itself.
    EXPECT_EQ(List(kAllAgreements),
              (std::vector<Agreement>{{"0", "Eula", germanEula}, {"1", "TermsOfUse", germanTou}}));
    EXPECT_EQ(List(kAgreements),
              (std::vector<Agreement>{{"1", "Eula", germanEula}, {"2", "TermsOfUse", germanTou}}));
    StopHost();
}

TEST_F(PluginAgreementsTest, ListsTheRegionsAndLocalesTheAssetsHaveFolders) {
    StartHost();
    httplib::Result r = client_->Get("/host/v1/region-locales");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    rapidjson::Document doc;
    doc.Parse(r->body.c_str());
    ASSERT_TRUE(doc.IsObject()) << r->body;
    std::set<std::string> listed;
    for (const auto& entry : doc["regionLocales"].GetArray()) {
        listed.insert(std::string(entry["region"].GetString()) + "/" + entry["locale"].GetString());
    }
    // The region and the locale may each be empty: "/" stands for the default texts at the root
    // and "/fr_FR" for a locale folder that serves every region. Collecting into a set makes the
    // order of the answer irrelevant.
    EXPECT_EQ(listed, (std::set<std::string>{"/", "/fr_FR", "EUW/de_DE", "NA/en_US"})) << r->body;
    StopHost();
}

TEST_F(PluginAgreementsTest, TraversalAttemptsAreRefused) {
    TempDir assets;
    assets.Write("eula.txt", "eula");
    assets.Write("tou.txt", "tou");
    TempDir outside;
    outside.Write("secret.txt", "the secret");
    StartHost(assets.Path());
    const std::string base = "/kel-license-agreement/assets/";
    // The last part of the path: for /tmp/abc, rfind finds the slash before abc and + 1 steps over
    // it. With both temporary folders under one parent, "../abc/secret.txt" would lead from the
    // assets to the file outside.
    const std::string outsideName = outside.Path().substr(outside.Path().rfind('/') + 1);
    for (const std::string& name :
         {std::string("../") + outsideName + "/secret.txt", std::string("..%2Fsecret.txt"),
          outside.Path() + "/secret.txt", std::string(".."), std::string("")}) {
        httplib::Result r = client_->Get(base + name);
        ASSERT_TRUE(r) << name;
        // Which error is given is left open; what counts is that it is one and that the body does
        // not hold the outside text.
        EXPECT_GE(r->status, 400) << name;
        EXPECT_EQ(r->body.find("the secret"), std::string::npos) << name;
    }
    // Region and locale are names too, never paths: the host falls back to the
    // default texts; the plug-in then lists what it could load and nothing
    // from outside.
    outside.Write("eula.txt", "the secret eula");
    outside.Write("tou.txt", "the secret tou");
    outside.Write("xx/eula.txt", "the secret xx eula");
    // The outside texts differ from these, so a list built from the wrong folder cannot pass for
    // the default one.
    const std::vector<Agreement> defaults = {{"0", "Eula", "eula"}, {"1", "TermsOfUse", "tou"}};
    struct RegionCase {
        std::string region;
        std::string locale;
    };
    // Joined naively, ".." with the outside name gives its eula.txt through region/locale, "R"
    // with "../name" gives it through the folder of a locale for every region, and "../name" with
    // "xx" gives xx/eula.txt. The change is still answered with 200, but the names must not be
    // followed.
    const RegionCase regionCases[] = {
        {"..", ".."},
        {"..", outsideName},
        {"R", "../" + outsideName},
        {"../" + outsideName, "xx"},
    };
    for (const RegionCase& c : regionCases) {
        ASSERT_EQ(ChangeRegion(c.region, c.locale), 200) << c.region << "/" << c.locale;
        EXPECT_EQ(List(kAllAgreements), defaults) << c.region << "/" << c.locale;
    }
    // The host's log is checked as well, so an outside text must not leak through a message
    // either.
    EXPECT_EQ(host_.Err().find("the secret"), std::string::npos) << host_.Err();
    std::string body;
    // %2F is an encoded slash. The id must not be resolved as a path to agreement 1, so this is an
    // unknown id and nothing is accepted.
    EXPECT_EQ(Post(std::string(kAgreements) + "/..%2F1/accept", &body), 404);
    StopHost();
}

TEST_F(PluginAgreementsTest, LinksLeadingOutsideTheAssetsAreRefused) {
    if (!HostSeesFileLinks()) {
        GTEST_SKIP() << "the host runs under Wine, which shows this machine's symbolic links "
                        "to Windows programs as the files and folders they point at";
    }
    TempDir assets;
    assets.Write("eula.txt", "eula");
    assets.Write("tou.txt", "tou");
    TempDir outside;
    outside.Write("secret.txt", "the secret");
    // The link itself lies inside the assets folder, so its name is harmless; only following it
    // shows that the file is outside.
    ASSERT_EQ(
        symlink((outside.Path() + "/secret.txt").c_str(), (assets.Path() + "/link.txt").c_str()),
        0);
    StartHost(assets.Path());
    httplib::Result r = client_->Get("/kel-license-agreement/assets/link.txt");
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(r->body.find("the secret"), std::string::npos);

    // A region or locale folder that is a link leading outside is refused.
    outside.Write("eula.txt", "the secret eula");
    outside.Write("tou.txt", "the secret tou");
    outside.Write("xx/eula.txt", "the secret xx eula");
    ASSERT_EQ(symlink(outside.Path().c_str(), (assets.Path() + "/LINK").c_str()), 0);
    struct RegionCase {
        std::string region;
        std::string locale;
        std::vector<Agreement> listed;
    };
    // A refused text is left out, not replaced by the default. LINK/xx has an eula.txt, which is
    // refused, but no tou.txt, so the default one is used and becomes entry 0. For R/LINK, the
    // locale folder for every region leads outside and holds both texts, so nothing is listed.
    const RegionCase regionCases[] = {
        {"LINK", "xx", {{"0", "TermsOfUse", "tou"}}},  // only LINK/xx/eula.txt exists
        {"R", "LINK", {}},
    };
    for (const RegionCase& c : regionCases) {
        ASSERT_EQ(ChangeRegion(c.region, c.locale), 200) << c.region << "/" << c.locale;
        EXPECT_EQ(List(kAllAgreements), c.listed) << c.region << "/" << c.locale;
    }
    // The refusal must be explained in the log, or the shorter list would be hard to understand;
    // the next check makes sure the explanation does not quote the text.
    EXPECT_NE(host_.Err().find("leads outside the assets directory"), std::string::npos)
        << host_.Err();
    EXPECT_EQ(host_.Err().find("the secret"), std::string::npos) << host_.Err();
    StopHost();
}

// Many clients accepting the same agreements at once: each agreement is
// accepted exactly once, the others are told it is gone, and no digest is
// lost to another acceptance's read-modify-write of the setting.
TEST_F(PluginAgreementsTest, RacingAcceptsRecordEveryAgreementOnce) {
    constexpr int kRounds = 8;
    constexpr int kClients = 16;
    TempDir assets;
    assets.Write("eula.txt", "default eula\n");
    assets.Write("tou.txt", "default tou\n");
    // Collects the digest of each text offered below, 8 rounds with 2 texts each, so 16 in all.
    // The default texts are never accepted and are left out on purpose.
    std::set<std::string> digests;
    // Each round has its own region and its own wording. With equal texts the digests would be
    // equal too, and the later rounds would have nothing pending.
    for (int round = 0; round < kRounds; ++round) {
        const std::string folder = "R" + std::to_string(round) + "/xx/";
        const std::string eula = "eula of region " + std::to_string(round) + "\n";
        const std::string tou = "tou of region " + std::to_string(round) + "\n";
        assets.Write(folder + "eula.txt", eula);
        assets.Write(folder + "tou.txt", tou);
        digests.insert(Md5Hex(eula));
        digests.insert(Md5Hex(tou));
    }
    StartHost(assets.Path());
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(ChangeRegion("R" + std::to_string(round), "xx"), 200);
        // Fetched once before the threads start and then only read, so they share it without a
        // lock. All clients therefore race for the same two ids.
        const std::vector<Agreement> pending = List(kAgreements);
        ASSERT_EQ(pending.size(), 2u) << "round " << round;
        std::atomic<int> accepted[2] = {0, 0};
        std::atomic<int> wrong{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < kClients; ++c) {
            clients.emplace_back([&, c] {
                httplib::Client client = HostClient(host_);
                client.set_read_timeout(30, 0);
                for (int k = 0; k < 2; ++k) {
                    // Client 0 tries 0 and then 1, client 1 tries 1 and then 0, so both agreements
                    // are being accepted at the same moment and their two writes to the setting
                    // can collide.
                    const int which = (c + k) % 2;  // half of the clients start with the other
                    const std::string& id = pending[which].id;
                    httplib::Result r =
                        client.Post(std::string(kAgreements) + "/" + id + "/accept");
                    // Of the 16 tries for an id one may get 204; the other 15 must get the 404
                    // that names this id. Anything else, no answer included, counts as wrong.
                    if (r && r->status == 204) {
                        accepted[which].fetch_add(1);
                    } else if (!r || r->status != 404 ||
                               r->body.find("No license agreement with ID " + id) ==
                                   std::string::npos) {
                        wrong.fetch_add(1);
                    }
                }
            });
        }
        for (auto& t : clients) {
            t.join();
        }
        EXPECT_EQ(accepted[0].load(), 1) << "round " << round;
        EXPECT_EQ(accepted[1].load(), 1) << "round " << round;
        EXPECT_EQ(wrong.load(), 0) << "round " << round;
        EXPECT_TRUE(List(kAgreements).empty()) << "round " << round;
    }
    rapidjson::Document doc;
    // The file is read before the host is stopped, so the digests have to be there once the
    // accepts are answered.
    const std::string settings = ReadFile(state_.Path() + "/install-settings.json");
    doc.Parse(settings.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("licensesAgreedTo")) << settings;
    std::set<std::string> stored;
    for (const auto& member : doc["licensesAgreedTo"].GetObject()) {
        stored.insert(member.name.GetString());
    }
    // Equality checks both directions: a lost digest fails, and so does one that was never
    // offered.
    EXPECT_EQ(stored, digests);
    StopHost();
}

// Region reloads replace the lists while other clients accept from them: each
// reload brings new texts, so accepts are in flight while a reload removes
// their agreement. The host stays up, every answered acceptance is stored, and
// afterwards the lists are whole again.
TEST_F(PluginAgreementsTest, AcceptsRacingRegionReloadsKeepEveryAnsweredAcceptance) {
    constexpr int kReloads = 150;
    constexpr int kClients = 8;
    TempDir assets;
    assets.Write("eula.txt", "default eula\n");
    assets.Write("tou.txt", "default tou\n");
    StartHost(assets.Path());
    // Guards answered, which the client threads fill together; the plain counters are atomic and
    // need no lock.
    std::mutex mutex;
    std::set<std::string> answered;
    std::atomic<bool> reloading{true};
    std::atomic<int> wrong{0};
    std::atomic<int> gone{0};  // accepts that lost the race to another client or a reload
    // Versions alternate between R0 and R1: while version 3 is current in R1, version 4 is written
    // to R0. This holds because the reloader waits for the answer to each change before it writes
    // the next texts.
    auto writeTexts = [&](int version) {
        // Written into the region that is not current, so no load reads a half-written file.
        const std::string folder = "R" + std::to_string(version % 2) + "/xx/";
        assets.Write(folder + "eula.txt", "eula version " + std::to_string(version) + "\n");
        assets.Write(folder + "tou.txt", "tou version " + std::to_string(version) + "\n");
    };
    std::thread reloader([&] {
        httplib::Client c = HostClient(host_);
        c.set_read_timeout(30, 0);
        for (int version = 0; version < kReloads; ++version) {
            writeTexts(version);
            const std::string body =
                "{\"region\":\"R" + std::to_string(version % 2) + "\",\"locale\":\"xx\"}";
            httplib::Result changed = c.Post("/host/v1/region-locale", body, "application/json");
            if (!changed || changed->status != 200) {
                // A failed change is counted but does not end the loop, so the line below that
                // clears reloading is always reached. The clients loop on that flag and would
                // otherwise go on forever.
                wrong.fetch_add(1);
            }
        }
        reloading = false;
    });
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            httplib::Client client = HostClient(host_);
            client.set_read_timeout(30, 0);
            while (reloading.load()) {
                httplib::Result list = client.Get(kAgreements);
                if (!list || list->status != 200) {
                    wrong.fetch_add(1);
                    return;
                }
                // The list may be out of date by the time an accept arrives. Since a reload gives
                // out new ids and does not reuse old ones, a 204 for a.id still belongs to a.text,
                // and the digest recorded here is the right one.
                for (const Agreement& a : ParseList(list->body)) {
                    httplib::Result r =
                        client.Post(std::string(kAgreements) + "/" + a.id + "/accept");
                    if (r && r->status == 204) {
                        std::lock_guard lock(mutex);
                        answered.insert(Md5Hex(a.text));
                    } else if (r && r->status == 404) {
                        // Losing the race is expected and not an error; the number is only printed
                        // at the end.
                        gone.fetch_add(1);
                    } else {
                        wrong.fetch_add(1);
                    }
                }
            }
        });
    }
    // The reloader is joined first because it is the one that clears the flag the clients wait
    // for.
    reloader.join();
    for (auto& t : clients) {
        t.join();
    }
    EXPECT_EQ(wrong.load(), 0);
    // Guards against an empty success: without a single acceptance the checks below would have
    // nothing to compare.
    EXPECT_FALSE(answered.empty());
    std::printf("accepts racing %d reloads: %zu answered, %d found the agreement gone\n", kReloads,
                answered.size(), gone.load());

    // The last two versions through the plug-in: both texts load, answered ones are not pending.
    for (int region = 0; region < 2; ++region) {
        ASSERT_EQ(ChangeRegion("R" + std::to_string(region), "xx"), 200);
        EXPECT_EQ(List(kAllAgreements).size(), 2u) << "region " << region;
        for (const Agreement& a : List(kAgreements)) {
            EXPECT_EQ(answered.count(Md5Hex(a.text)), 0u) << "accepted, yet pending: " << a;
        }
    }
    StopHost();
    rapidjson::Document doc;
    const std::string settings = ReadFile(state_.Path() + "/install-settings.json");
    doc.Parse(settings.c_str());
    ASSERT_TRUE(doc.IsObject() && doc.HasMember("licensesAgreedTo")) << settings;
    // Each digest the clients saw confirmed must be in the file. Extra digests are not looked for
    // here.
    for (const std::string& digest : answered) {
        EXPECT_TRUE(doc["licensesAgreedTo"].HasMember(digest.c_str()))
            << "acceptance " << digest << " was lost";
    }
}

// Killed at random moments while acceptances are written, the host must
// always find settings that parse, holding every acceptance it answered.
TEST_F(PluginAgreementsTest, SurvivesBeingKilledWhileWriting) {
    constexpr int kRounds = 12;
    constexpr int kRegions = 16;
    TempDir assets;
    // Kept over all rounds, as is the state directory: each restart must still hold the
    // acceptances of all earlier rounds, not just those of the last one.
    std::set<std::string> answered;
    // The fixed seed gives the same sequence of kill points on each run with the same library;
    // where in a write the kill lands still depends on timing.
    std::mt19937 random(20261218);
    int killsWhileAccepting = 0;
    for (int round = 0; round < kRounds; ++round) {
        // The round number is part of each text, so each round offers 16 regions times 2 texts, 32
        // digests that have not been accepted before.
        for (int r = 0; r < kRegions; ++r) {
            const std::string folder = "R" + std::to_string(r) + "/xx/";
            assets.Write(folder + "eula.txt", "eula round " + std::to_string(round) + " region " +
                                                  std::to_string(r) + "\n");
            assets.Write(folder + "tou.txt", "tou round " + std::to_string(round) + " region " +
                                                 std::to_string(r) + "\n");
        }
        assets.Write("eula.txt", "default eula\n");
        assets.Write("tou.txt", "default tou\n");
        // Started directly rather than with StartHost, because the writer thread makes its own
        // client and the shared one is not used until the last start.
        ASSERT_TRUE(host_.Start(Args(assets.Path()))) << "round " << round << ": " << host_.Err();

        std::mutex mutex;
        std::atomic<bool> stop{false};
        std::atomic<int> answeredThisRound{0};
        // Port and token are copied into the thread, so it does not touch host_ while this thread
        // kills the process and waits for it.
        std::thread writer([&, port = host_.Port(), token = host_.Token()] {
            httplib::Client c = HostClient(port, token);
            c.set_read_timeout(10, 0);
            // Goes round the regions until told to stop or until a request fails. After one full
            // round nothing new is pending, and the loop merely changes regions.
            for (int r = 0; !stop.load(); r = (r + 1) % kRegions) {
                const std::string body =
                    "{\"region\":\"R" + std::to_string(r) + "\",\"locale\":\"xx\"}";
                if (!c.Post("/host/v1/region-locale", body, "application/json")) {
                    return;  // the host is gone
                }
                httplib::Result list = c.Get(kAgreements);
                if (!list || list->status != 200) {
                    return;
                }
                for (const Agreement& a : ParseList(list->body)) {
                    httplib::Result accepted =
                        c.Post(std::string(kAgreements) + "/" + a.id + "/accept");
                    // Without an answer it is unknown whether the acceptance was stored. It is not
                    // recorded, so the checks allow both outcomes.
                    if (!accepted) {
                        return;
                    }
                    // The digest is recorded only after the 204 has arrived, since that answer is
                    // the promise the test holds the host to.
                    if (accepted->status == 204) {
                        std::lock_guard lock(mutex);
                        answered.insert(Md5Hex(a.text));
                        answeredThisRound.fetch_add(1);
                    }
                }
            }
        });
        // The kill comes after a random number of answered acceptances and a random
        // pause, so that it lands in the middle of the stream of writes, at any point
        // of a write.
        const int killAfter = std::uniform_int_distribution<int>(0, 2 * kRegions - 1)(random);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (answeredThisRound.load() < killAfter &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        ASSERT_GE(answeredThisRound.load(), killAfter) << "round " << round << ": " << host_.Err();
        std::this_thread::sleep_for(
            std::chrono::microseconds(std::uniform_int_distribution<int>(0, 3000)(random)));
        // SIGKILL cannot be caught, so the host gets no chance to finish a write or tidy up. The
        // result of Wait is ignored, because a killed process does not end with status 0.
        host_.Kill(SIGKILL);
        host_.Wait();
        // Set after the kill, so the writer is still sending when it strikes; the join then makes
        // sure no more digests are added before the file is checked.
        stop = true;
        writer.join();
        // If all 32 were answered, the kill found no acceptance in progress, and the round does
        // not count towards the check at the end.
        if (answeredThisRound.load() < 2 * kRegions) {
            ++killsWhileAccepting;
        }

        const std::string path = state_.Path() + "/install-settings.json";
        if (access(path.c_str(), F_OK) != 0) {
            // Killed before the first write: then nothing may have been answered either.
            ASSERT_TRUE(answered.empty()) << "round " << round << ": answered, but no file";
            continue;
        }
        const std::string settings = ReadFile(path);
        rapidjson::Document doc;
        doc.Parse(settings.c_str());
        // A file cut off in the middle of a write would fail to parse here.
        ASSERT_FALSE(doc.HasParseError()) << "round " << round << ":\n" << settings;
        ASSERT_TRUE(doc.IsObject());
        std::lock_guard lock(mutex);
        // The file may exist without any acceptance, for example when the region choice has been
        // stored but no agreement was accepted yet. The member licensesAgreedTo is then not
        // required.
        if (answered.empty()) {
            continue;
        }
        ASSERT_TRUE(doc.HasMember("licensesAgreedTo")) << settings;
        const auto& agreed = doc["licensesAgreedTo"];
        for (const std::string& digest : answered) {
            EXPECT_TRUE(agreed.HasMember(digest.c_str()))
                << "round " << round << ": acceptance " << digest << " was lost";
        }
    }
    EXPECT_GT(answered.size(), 0u);
    // At least one kill must have struck while acceptances were still outstanding, or the rounds
    // would not have tested what they are for.
    EXPECT_GT(killsWhileAccepting, 0);

    // The last round's texts, through the plug-in itself: an acceptance it answered
    // is never pending again.
    ASSERT_TRUE(host_.Start(Args(assets.Path()))) << host_.Err();
    client_ = std::make_unique<httplib::Client>(HostClient(host_));
    client_->set_read_timeout(30, 0);
    int pendingSeen = 0;
    for (int r = 0; r < kRegions; ++r) {
        ASSERT_EQ(ChangeRegion("R" + std::to_string(r), "xx"), 200);
        EXPECT_EQ(List(kAllAgreements).size(), 2u);
        for (const Agreement& a : List(kAgreements)) {
            // Pending texts are no failure in themselves: the kill may have come before they were
            // accepted. They are counted for the summary, and only those with a recorded answer
            // fail.
            ++pendingSeen;
            EXPECT_EQ(answered.count(Md5Hex(a.text)), 0u) << "accepted, yet pending: " << a;
        }
    }
    StopHost();
    std::printf(
        "crash loop: %d kills (%d while acceptances were coming), %zu acceptances "
        "answered and kept, %d of the last %d texts still pending\n",
        kRounds, killsWhileAccepting, answered.size(), pendingSeen, 2 * kRegions);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// 50 connections, GETs mixed with accepts of ids that do not exist: every
// answer as expected and the host's resident memory flat from the first
// tenth of the run to the last.
TEST_F(PluginAgreementsTest, CarriesLoadWithoutFailuresOrGrowth) {
    if (HostRunsThroughLauncher()) {
        GTEST_SKIP() << "the Windows host serves about 1,800 requests a second under Wine, so "
                        "the full run takes about a minute there, too long for the Windows "
                        "step; the Linux presets carry the load";
    }
    StartHost();
    // The sanitizers slow every request down many times; they get a shorter run.
    const int total = kSanitized ? 10000 : 100000;
    // Runs the given number of requests over 50 connections and samples the memory of the host
    // process by its pid. The callback returns an empty string for a good answer and otherwise a
    // short description, which is reported as the first failure.
    const LoadResult result = RunLoad(
        host_.Port(), host_.Pid(), host_.Token(), 50, total,
        [](httplib::Client& c, int connection, int i) {
            if (i % 2 == 0) {
                // Even numbers read: multiples of 4 take the pending list and the others the full
                // one. Odd numbers accept, so half of the load goes through the error path.
                const char* path = i % 4 == 0 ? kAgreements : kAllAgreements;
                httplib::Result r = c.Get(path);
                // An empty list is the two characters "[]", so a body longer than 2 has at least
                // some content. Nothing is accepted during the run, so neither list may become
                // empty.
                return r && r->status == 200 && r->body.size() > 2 ? std::string()
                                                                   : std::string("GET ") + path;
            }
            // Connection 3 with i = 7 gives 1300007. As i stays below 100000, no two connections
            // share an id, and the numbers are far above those the plug-in gives out.
            const std::string id = std::to_string(1000000 + connection * 100000 + i);
            const std::string path = std::string(kAgreements) + "/" + id + "/accept";
            httplib::Result r = c.Post(path);
            // The message must repeat this very id, so an answer meant for another connection
            // would be noticed.
            return r && r->status == 404 &&
                           r->body.find("No license agreement with ID " + id) != std::string::npos
                       ? std::string()
                       : "POST " + path;
        });
    std::printf("plug-in load: %s\n", result.Summary().c_str());
    EXPECT_EQ(result.failures, 0) << result.firstFailure;
    // Makes sure the whole load was carried; a run that ended early could also show no failures.
    EXPECT_EQ(result.requests, total);
    if (!kSanitized) {  // the sanitizers' allocators hold freed memory back on purpose
        // A first reading of 0 would mean there is nothing to compare with. The limit below is
        // 4096 KiB, or 4 MiB, which leaves room for normal variation but is less than the 6 MiB of
        // the example.
        ASSERT_GT(result.rssFirstTenthKiB, 0);
        // A leak of 64 bytes a request would add 6 MiB over the run.
        EXPECT_LE(result.rssLastTenthKiB, result.rssFirstTenthKiB + 4096)
            << "resident memory grew under load";
    }
    StopHost();
}

}  // namespace
}  // namespace Zarn::KelHost

#endif  // KEL_PLUGIN_PATH
