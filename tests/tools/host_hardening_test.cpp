// kel-host as a hostile page, another local user or a careless client would
// try it: every case ends in a clear answer or refusal, nothing is lost, and
// the host goes on serving.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "tests/tools/support/file_contents.h"
#include "tests/tools/support/host_client.h"
#include "tests/tools/support/host_process.h"
#include "tests/tools/support/load_client.h"
#include "tests/tools/support/raw_connection.h"
#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

using Clock = std::chrono::steady_clock;

// The error body every failure carries, the host's own and the plug-in's.
void ExpectErrorBody(const std::string& body, int status, const std::string& what) {
    // Expects an object such as {"httpStatus":404,"message":"..."} whose status repeats that of
    // the response. The assertions on type and presence guard the accesses after them, because
    // rapidjson does not allow reading a missing member or one of another type.
    rapidjson::Document doc;
    doc.Parse(body.c_str(), body.size());
    ASSERT_TRUE(doc.IsObject()) << what << ": " << body;
    ASSERT_TRUE(doc.HasMember("httpStatus") && doc["httpStatus"].IsInt()) << what << ": " << body;
    EXPECT_EQ(doc["httpStatus"].GetInt(), status) << what;
    ASSERT_TRUE(doc.HasMember("message") && doc["message"].IsString()) << what << ": " << body;
    EXPECT_GT(doc["message"].GetStringLength(), 0u) << what;
}

// Runs a real kel-host process with the fake plug-in on temporary asset and state directories. A
// test calls StartHost with the options it needs, then talks to the host through client_ for
// ordinary requests or through a RawConnection when the exact bytes matter.
class HostHardeningTest : public ::testing::Test {
protected:
    void SetUp() override {
        assets_.Write("eula.txt", "default eula");
        assets_.Write("EUW/de_DE/eula.txt", "german eula");
    }

    // Extra options are added after the common ones, so a test can extend the command line without
    // repeating it.
    std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
        std::vector<std::string> args = {"--plugin",     KEL_FAKE_PLUGIN_PATH, "--assets",
                                         assets_.Path(), "--state-dir",        state_.Path()};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    void StartHost(std::vector<std::string> extra = {}) {
        ASSERT_TRUE(host_.Start(Args(std::move(extra)))) << host_.Err();
        client_ = std::make_unique<httplib::Client>(HostClient(host_));
        client_->set_read_timeout(20, 0);
    }

    // The host still answers a plain request, and has not died.
    void ExpectServing(const std::string& after) {
        // This route is answered by the plug-in, so a 200 shows that both the host and the plug-in
        // behind it still work.
        httplib::Result r = client_->Get("/fake/v1/region");
        ASSERT_TRUE(r) << "after " << after << ": " << host_.Err();
        EXPECT_EQ(r->status, 200) << "after " << after;
    }

    // Fills in this host's port and token. Tests that need a wrong host or no token call
    // RawRequest themselves.
    std::string Raw(const std::string& method, const std::string& path,
                    const std::string& extra = "", const std::string& body = "") const {
        return RawRequest(method, path, host_.Port(), host_.Token(), extra, body);
    }

    // Members are destroyed in reverse order, so the client and the host go before the directories
    // that they use.
    TempDir assets_;
    TempDir state_;
    HostProcess host_;
    std::unique_ptr<httplib::Client> client_;
};

// A deep body used to end the host with SIGSEGV; now every path refuses it.
TEST_F(HostHardeningTest, ADeeplyNestedBodyIsRefusedOnEveryPath) {
    StartHost();
    // Far below the body limit of 8 MB, so the refusal comes from the depth and not from the size.
    const std::string brackets(150 * 1024, '[');
    struct Case {
        const char* path;
        const char* type;
        int status;
    };
    // The same body meets different checks: an unknown path is 404 whatever is sent, and a wrong
    // content type gives 415 before the brackets are parsed, which would have given 400. The
    // remember route takes its word from the path, so the body does not matter there.
    const Case cases[] = {
        {"/nope", "application/json", 404},
        {"/data-store/v1/install-settings/deep", "application/json", 400},
        {"/host/v1/region-locale", "application/json", 400},
        {"/fake/v1/remember/deep", "application/json", 204},  // a route that reads no body
        {"/data-store/v1/install-settings/deep", "application/x-msgpack", 415},
        {"/host/v1/region-locale", "text/plain", 415},
    };
    for (const Case& c : cases) {
        httplib::Result r = client_->Post(c.path, brackets, c.type);
        ASSERT_TRUE(r) << c.path << " " << c.type << ": " << host_.Err();
        EXPECT_EQ(r->status, c.status) << c.path << " " << c.type << ": " << r->body;
        if (c.status >= 400) {
            ExpectErrorBody(r->body, r->status, c.path);
        }
    }
    // 204 is the answer for a key without a value: none of the refused posts stored anything.
    EXPECT_EQ(client_->Get("/data-store/v1/install-settings/deep")->status, 204);
    ExpectServing("deep bodies");
}

// Another origin, or a name rebound to 127.0.0.1, gets nothing: neither the quit
// nor the settings nor the stream; the same requests from the host's own origin are served.
TEST_F(HostHardeningTest, ForeignOriginsAndRebindingAreRefusedOwnRequestsServed) {
    StartHost();
    // Gives the last case of the table something to read, so that its 200 stands against the 403
    // and 401 for the same path.
    ASSERT_EQ(
        client_->Post("/data-store/v1/install-settings/kept", "[1]", "application/json")->status,
        204);
    // The port is part of the origin, so this can be built only once the host is running.
    const std::string own = "127.0.0.1:" + std::to_string(host_.Port());
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Some cases break two rules and so fix the order of the checks. The stream request has a
    // foreign Host and no token and gets 403, not 401; the form has a foreign Origin and a type
    // that is not JSON and gets 403, not 415.
    const Case cases[] = {
        {"quit from another origin",
         Raw("POST", "/process-control/v1/process/quit", "Origin: http://evil.example\r\n"), 403},
        {"quit through a rebound name",
         RawRequest("POST", "/process-control/v1/process/quit", 0, host_.Token(),
                    "Host: evil.example\r\n"),
         403},
        {"settings through a rebound name",
         "GET /data-store/v1/install-settings/kept HTTP/1.1\r\nHost: evil.example:" +
             std::to_string(host_.Port()) + "\r\nAuthorization: Bearer " + host_.Token() +
             "\r\n\r\n",
         403},
        {"the stream through a rebound name",
         "GET /host/v1/events HTTP/1.1\r\nHost: evil.example\r\n\r\n", 403},
        {"a form from another origin",
         Raw("POST", "/data-store/v1/install-settings/licensesAgreedTo",
             "Origin: http://evil.example\r\nContent-Type: application/x-www-form-urlencoded\r\n",
             "a=1"),
         403},
        {"text/plain from the own origin",
         Raw("POST", "/data-store/v1/install-settings/licensesAgreedTo",
             "Origin: http://" + own + "\r\nContent-Type: text/plain\r\n", "{\"1\":true}"),
         415},
        {"without the token",
         RawRequest("GET", "/data-store/v1/install-settings/kept", host_.Port(), ""), 401},
        {"the own origin with the token",
         Raw("GET", "/data-store/v1/install-settings/kept", "Origin: http://" + own + "\r\n"), 200},
    };
    for (const Case& c : cases) {
        // "Host: evil.example" replaces the right one: the raw request names only one.
        std::string request = c.request;
        if (request.find("Host: evil.example") != std::string::npos) {
            // That case calls RawRequest with port 0, so the line to remove is this fixed text.
            // Left in, the request would carry two Host headers and test something else. The
            // requests written out by hand do not contain it and stay as they are.
            const std::string right = "Host: 127.0.0.1:0\r\n";
            if (auto at = request.find(right); at != std::string::npos) {
                request.erase(at, right.size());
            }
        }
        // A new connection for each case, because the host may close one after a refusal.
        RawConnection connection(host_.Port());
        ASSERT_TRUE(connection.Send(request)) << c.what;
        const auto answers = connection.Read(1);
        ASSERT_EQ(answers.size(), 1u) << c.what << ": " << connection.Received();
        EXPECT_EQ(answers[0].status, c.status) << c.what << ": " << answers[0].body;
        if (c.status >= 400) {
            ExpectErrorBody(answers[0].body, c.status, c.what);
        }
    }
    // Neither the form nor the text/plain post left a value behind.
    EXPECT_EQ(client_->Get("/data-store/v1/install-settings/licensesAgreedTo")->status, 204);
    ExpectServing("foreign requests");
    // Has to be the last request, as it ends the host: the same path that was refused twice above
    // works from the own origin.
    httplib::Result quit = client_->Post("/process-control/v1/process/quit",
                                         {
                                             {"Origin", "http://" + own},
                                         },
                                         "", "");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 204);
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
}

// What clients send as a matter of course: POST without Content-Length, HEAD,
// pipelining, a wrong method, and the limits of every part of a request.
TEST_F(HostHardeningTest, AnswersHttpAsClientsExpect) {
    // The blocks build on each other: the first stores "bare" in fakeWords, the second adds
    // "second", and the third reads both.
    StartHost();
    {
        // curl -X POST URL: no body, no Content-Length, answered at once.
        RawConnection connection(host_.Port());
        // A host that waited for a body would show it here as a delay: Read waits up to 3 s for
        // the answer, but it must be there within one.
        const auto began = Clock::now();
        ASSERT_TRUE(connection.Send(Raw("POST", "/fake/v1/remember/bare")));
        const auto answers = connection.Read(1, 3000);
        ASSERT_EQ(answers.size(), 1u) << connection.Received();
        EXPECT_EQ(answers[0].status, 204);
        EXPECT_LT(Clock::now() - began, std::chrono::milliseconds(1000));
        EXPECT_EQ(client_->Get("/fake/v1/setting/fakeWords")->body, R"({"bare":null})");
    }
    {
        // Pipelined requests are answered in the order sent.
        RawConnection connection(host_.Port());
        // Three requests in one write, so the host finds the later ones already waiting while it
        // handles the first.
        ASSERT_TRUE(connection.Send(Raw("GET", "/fake/v1/outcome/teapot") +
                                    Raw("POST", "/fake/v1/remember/second") +
                                    Raw("GET", "/host/v1/region-locale")));
        const auto answers = connection.Read(3);
        ASSERT_EQ(answers.size(), 3u) << connection.Received();
        EXPECT_EQ(answers[0].status, 418);
        EXPECT_EQ(answers[0].body, "\"short and stout\"");
        EXPECT_EQ(answers[1].status, 204);
        // No region has been set in this run, so both members are empty.
        EXPECT_EQ(answers[2].body, R"({"region":"","locale":""})");
    }
    {
        // HEAD: the headers of the GET, no body; the connection goes on after it.
        RawConnection connection(host_.Port());
        ASSERT_TRUE(connection.Send(Raw("HEAD", "/fake/v1/setting/fakeWords") +
                                    Raw("GET", "/fake/v1/setting/fakeWords")));
        // The last argument says that no body follows the headers. Without it Read would take
        // Content-Length at its word and wait for bytes that a HEAD answer does not have.
        const auto head = connection.Read(1, 10000, true);
        ASSERT_EQ(head.size(), 1u) << connection.Received();
        EXPECT_EQ(head[0].status, 200);
        const auto get = connection.Read(1);
        ASSERT_EQ(get.size(), 1u) << connection.Received();
        // HEAD must announce the length that GET delivers, here the 27 bytes of the object below.
        EXPECT_EQ(head[0].headers.at("content-length"), std::to_string(get[0].body.size()));
        EXPECT_EQ(get[0].body, R"({"bare":null,"second":null})");
    }
    struct Case {
        const char* what;
        std::string request;
        int status;
        const char* allow;  // the Allow header expected, if any
    };
    // Above the body limit of 8 MB.
    const std::string big(10 * 1024 * 1024, 'x');
    std::string manyHeaders;
    // 200 headers of about ten bytes make some 2 KB, so it is their number that brings the 431.
    // The 40 KB header in the table tests the size instead.
    for (int i = 0; i < 200; ++i) {
        manyHeaders += "X-H" + std::to_string(i) + ": v\r\n";
    }
    // Where GET is allowed, HEAD is listed in Allow as well; a path that only takes POST refuses
    // HEAD like any other method.
    const Case cases[] = {
        {"a known path, wrong method", Raw("DELETE", "/host/v1/region-locale"), 405,
         "GET, POST, HEAD"},
        {"a plug-in path, wrong method", Raw("PUT", "/fake/v1/remember/x"), 405, "POST"},
        {"HEAD where only POST", Raw("HEAD", "/process-control/v1/process/quit"), 405, "POST"},
        {"an unknown path", Raw("GET", "/nowhere"), 404, nullptr},
        {"10 MB with Content-Length",
         Raw("POST", "/fake/v1/remember/big", "Content-Type: application/json\r\n", big), 413,
         nullptr},
        {"a target of 9 KB", Raw("GET", "/fake/v1/setting/" + std::string(9 * 1024, 'k')), 414,
         nullptr},
        {"200 headers", Raw("GET", "/fake/v1/region", manyHeaders), 431, nullptr},
        {"a 40 KB header",
         Raw("GET", "/fake/v1/region", "X-Big: " + std::string(40960, 'b') + "\r\n"), 431, nullptr},
        {"a malformed request line", "GARBAGE\r\n\r\n", 400, nullptr},
        {"both length and chunking",
         Raw("POST", "/fake/v1/remember/x", "Transfer-Encoding: chunked\r\nContent-Length: 3\r\n"),
         400, nullptr},
        {"an unknown transfer coding",
         Raw("POST", "/fake/v1/remember/x", "Transfer-Encoding: gzip\r\n"), 501, nullptr},
        {"a folded header", Raw("GET", "/fake/v1/region", "X-A: 1\r\n  folded\r\n"), 400, nullptr},
    };
    for (const Case& c : cases) {
        RawConnection connection(host_.Port());
        connection.Send(c.request);  // the host may close before it has read everything
        // An answer to HEAD has no body, so Read must not wait for one and there is no error
        // object to check.
        const bool head = c.request.rfind("HEAD ", 0) == 0;
        const auto answers = connection.Read(1, 10000, head);
        ASSERT_EQ(answers.size(), 1u) << c.what << ": " << connection.Received().substr(0, 300);
        EXPECT_EQ(answers[0].status, c.status) << c.what << ": " << answers[0].body;
        if (!head) {
            ExpectErrorBody(answers[0].body, c.status, c.what);
        }
        if (c.allow != nullptr) {
            // A missing Allow header is compared as an empty string, which fails with a readable
            // message, where `at` alone would throw.
            EXPECT_EQ(answers[0].headers.count("allow") ? answers[0].headers.at("allow") : "",
                      c.allow)
                << c.what;
        }
    }
    ExpectServing("the limits");
}

// A chunked body is held to the same limit as one with a length, and a flood of
// headers is cut early: the host's memory stays where it was.
TEST_F(HostHardeningTest, ChunkedBodiesAndHeaderFloodsStayWithinTheLimits) {
    StartHost();
    // Taken before any large request, as the baseline for the comparison at the end.
    const long before = ResidentKiB(host_.Pid());
    {
        RawConnection connection(host_.Port());
        ASSERT_TRUE(connection.Send(Raw("POST", "/fake/v1/remember/huge",
                                        "Content-Type: application/json\r\n"
                                        "Transfer-Encoding: chunked\r\n")));
        // Chunk sizes are hexadecimal: 100000 stands for 0x100000 bytes, which is 1 MiB of the
        // digit 1.
        const std::string chunk = "100000\r\n" + std::string(0x100000, '1') + "\r\n";
        int sent = 0;
        // 400 MB would follow; the host answers 413 and closes after 8 MB.
        while (sent < 400 && connection.Send(chunk)) {
            ++sent;
        }
        // No exact count is possible, since the socket buffers take in some chunks that the host
        // no longer reads.
        EXPECT_LT(sent, 400);
        const auto answers = connection.Read(1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 413);
        ExpectErrorBody(answers[0].body, 413, "chunked");
    }
    {
        RawConnection connection(host_.Port());
        // Carries no token, yet the answer is 431 and not 401: the headers are cut off before the
        // host gets to checking who is asking.
        std::string flood =
            "GET /fake/v1/region HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_.Port()) +
            "\r\n";
        // About 3.3 MB of headers in all, each one short.
        for (int i = 0; i < 200000; ++i) {
            flood += "X-Flood: " + std::to_string(i) + "\r\n";
        }
        connection.Send(flood + "\r\n");
        const auto answers = connection.Read(1);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].status, 431);
    }
    const long after = ResidentKiB(host_.Pid());
    // The margin of 32 MiB leaves room for one body at the 8 MB limit and for normal growth, but
    // not for the 400 MB on offer.
    EXPECT_LT(after, before + 32 * 1024) << "RSS KiB before " << before << ", after " << after;
    ExpectServing("a chunked flood");
    EXPECT_EQ(client_->Get("/fake/v1/setting/fakeWords")->status, 204);  // nothing stored
}

// Invalid UTF-8 is refused before it reaches the settings file, which stays valid JSON.
TEST_F(HostHardeningTest, InvalidUtf8IsRefusedAndTheStateFileStaysValid) {
    StartHost();
    // A valid value comes first, so that the test can show below that the refused posts did not
    // replace it.
    ASSERT_EQ(client_
                  ->Post("/host/v1/region-locale", R"({"region":"EUW","locale":"de_DE"})",
                         "application/json")
                  ->status,
              200);
    // Both ways into the settings are tried, the region route and the general one. The bytes ff
    // and fe cannot occur in UTF-8 at all.
    for (const char* path : {"/host/v1/region-locale", "/data-store/v1/install-settings/globals"}) {
        httplib::Result r =
            client_->Post(path, "{\"region\":\"\xff\xfe\",\"locale\":\"x\"}", "application/json");
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 400) << path << ": " << r->body;
        // The message must name the encoding, so that a 400 for some other reason does not pass.
        EXPECT_NE(r->body.find("UTF-8"), std::string::npos) << r->body;
    }
    EXPECT_EQ(client_->Get("/host/v1/region-locale")->body, R"({"region":"EUW","locale":"de_DE"})");
    rapidjson::Document settings;
    const std::string text = ReadFile(state_.Path() + "/install-settings.json");
    // rapidjson does not check the encoding of texts by default; without this flag a file with
    // broken bytes would parse without an error.
    settings.Parse<rapidjson::kParseValidateEncodingFlag>(text.c_str(), text.size());
    EXPECT_FALSE(settings.HasParseError()) << text;
}

// A FIFO, a device or a directory where a file belongs is named in a clear
// error at once; nothing waits for ever, and SIGTERM still stops the host.
TEST_F(HostHardeningTest, FilesThatAreNotRegularGetAClearError) {
    ASSERT_EQ(mkfifo((assets_.Path() + "/fifo.txt").c_str(), 0600), 0);
    StartHost();
    const auto began = Clock::now();
    httplib::Result fifo = client_->Get("/kel-license-agreement/assets/fifo.txt");
    ASSERT_TRUE(fifo);
    EXPECT_EQ(fifo->status, 403);
    EXPECT_NE(fifo->body.find("fifo.txt is a FIFO, not a regular file"), std::string::npos)
        << fifo->body;
    // Opening a FIFO that nobody writes to blocks, so the time shows that the host did not try to
    // read it.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(2));
    ExpectServing("a FIFO asset");
    host_.Kill(SIGTERM);
    // The first host has to be gone before its state directory is used for the runs below.
    ASSERT_EQ(host_.Wait(5000), 0) << host_.Err();

    // The first run stored no setting, so this path is still free. It must be, since mkfifo, mkdir
    // and symlink all fail on a path that exists.
    const std::string settings = state_.Path() + "/install-settings.json";
    struct Case {
        const char* what;
        int (*make)(const std::string& path);
        const char* message;
    };
    // The device is /dev/zero, which has no end: a host that read it as a settings file would not
    // finish.
    const Case cases[] = {
        {"a FIFO", [](const std::string& p) { return mkfifo(p.c_str(), 0600); }, "is a FIFO"},
        {"a directory", [](const std::string& p) { return mkdir(p.c_str(), 0700); },
         "is a directory"},
        {"a device", [](const std::string& p) { return symlink("/dev/zero", p.c_str()); },
         "is a character device"},
    };
    for (const Case& c : cases) {
        // The path has to be free again for the next case. Of the two calls at the end of the
        // loop, rmdir removes the directory and unlink the FIFO or the link; the other one fails
        // without harm.
        ASSERT_EQ(c.make(settings), 0) << c.what;
        const Finished refused =
            RunHost({"run", "--plugin", KEL_FAKE_PLUGIN_PATH, "--assets", assets_.Path(),
                     "--state-dir", state_.Path(), "--listen", "127.0.0.1:0"},
                    10000);
        EXPECT_EQ(refused.exitCode, 1) << c.what << ": " << refused.err;
        // The message must give the full path followed by what was found there, so that a user
        // knows what to remove.
        EXPECT_NE(refused.err.find(settings + " " + c.message), std::string::npos)
            << c.what << ": " << refused.err;
        ::rmdir(settings.c_str());
        ::unlink(settings.c_str());
    }
}

// A signal stops the host while it is still starting: once the start is done
// when it finishes soon, and without waiting for ever when it never does.
TEST_F(HostHardeningTest, SignalsStopTheHostDuringStartUp) {
    std::vector<std::string> args = Args({"--listen", "127.0.0.1:0"});
    // Launch takes the complete command line, in which the command comes before its options.
    args.insert(args.begin(), "run");
    struct Case {
        const char* delayMs;
        int exitCode;
        const char* message;
    };
    // With 1500 ms the plug-in finishes soon after the signal, and the host stops in order with
    // exit code 0. With 60000 ms it must give up long before the plug-in is done, say so and exit
    // with 1.
    const Case cases[] = {
        {"1500", 0, "kel-host: stopping (SIGTERM during start-up)"},
        {"60000", 1, "start-up did not finish after the stop signal"},
    };
    for (const Case& c : cases) {
        HostProcess starting;
        // The delay reaches the plug-in through the environment. The test needs control back while
        // start-up is still going on, which is why it does not use StartHost.
        ASSERT_TRUE(
            starting.Launch(args, {std::string("KEL_FAKE_PLUGIN_START_DELAY_MS=") + c.delayMs}));
        // Time for the host to get into the plug-in's Start. Of the shorter delay, about 1200 ms
        // are then still left, so the signal falls into the start-up in both cases.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto began = Clock::now();
        starting.Kill(SIGTERM);
        EXPECT_EQ(starting.Wait(15000), c.exitCode) << c.delayMs << ": " << starting.Err();
        // Holds for both cases: more than the rest of the short delay, far less than the minute of
        // the long one.
        EXPECT_LT(Clock::now() - began, std::chrono::seconds(8));
        EXPECT_NE(starting.Err().find(c.message), std::string::npos) << starting.Err();
    }
}

// Every request leaves one line in the access log: method, path without the
// token, status and microseconds, on standard error and in --log-file.
TEST_F(HostHardeningTest, EveryRequestIsLoggedWithoutTheTokenAtTheLevelOfItsOutcome) {
    const std::string log =
        state_.Path() + "/../kel-host-access-" + std::to_string(getpid()) + ".log";
    StartHost({"--log-file", log});
    httplib::Client browser("127.0.0.1", host_.Port());
    ASSERT_EQ(client_->Get("/fake/v1/region?x=1")->status, 200);
    // A token in an API address is not taken (it would end up in histories and logs).
    ASSERT_EQ(browser.Get("/fake/v1/region?x=2&token=" + host_.Token())->status, 401);
    ASSERT_EQ(client_->Post("/fake/v1/outcome/missing")->status, 404);
    ASSERT_EQ(client_->Post("/fake/v1/outcome/broken")->status, 500);
    ASSERT_EQ(browser.Get("/fake/v1/region")->status, 401);
    host_.Kill(SIGTERM);
    ASSERT_EQ(host_.Wait(), 0);
    const std::string file = ReadFile(log);
    ::unlink(log.c_str());
    struct Line {
        const char* level;
        const char* text;
    };
    const Line lines[] = {
        {"OKAY", "kel-host: GET /fake/v1/region?x=1 200 "},
        {"WARN", "kel-host: GET /fake/v1/region?x=2 401 "},
        {"WARN", "kel-host: POST /fake/v1/outcome/missing 404 "},
        {"ERROR", "kel-host: POST /fake/v1/outcome/broken 500 "},
        {"WARN", "kel-host: GET /fake/v1/region 401 "},
    };
    for (const std::string& text : {host_.Err(), file}) {
        EXPECT_EQ(text.find(host_.Token()), std::string::npos) << text;
        for (const Line& line : lines) {
            // The level, padded to its column, then the message.
            const std::string expected =
                std::string(line.level) + std::string(7 - std::strlen(line.level), ' ') + line.text;
            const auto at = text.find(expected);
            ASSERT_NE(at, std::string::npos) << expected << "\n" << text;
            const std::string rest = text.substr(at + expected.size(), 12);
            EXPECT_NE(rest.find("us\n"), std::string::npos) << rest;
        }
    }
}

bool CanBindIpv6Loopback() {
    const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return bound;
}

TEST_F(HostHardeningTest, ListensOnAnIpv6AddressWrittenAsItPrintsIt) {
    if (!CanBindIpv6Loopback()) {
        GTEST_SKIP() << "this machine cannot listen on [::1]";
    }
    StartHost({"--listen", "[::1]:0"});
    // The log line follows the line on standard output that Start waits for.
    const std::string listening = "listening on http://[::1]:" + std::to_string(host_.Port());
    for (int waited = 0; waited < 10000 && host_.Err().find(listening) == std::string::npos;
         waited += 10) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(host_.Err().find(listening), std::string::npos) << host_.Err();
    RawConnection connection(host_.Port(), true);
    ASSERT_TRUE(connection.Connected());
    ASSERT_TRUE(connection.Send(
        "GET /fake/v1/region HTTP/1.1\r\nHost: [::1]:" + std::to_string(host_.Port()) +
        "\r\nAuthorization: Bearer " + host_.Token() + "\r\n\r\n"));
    const auto answers = connection.Read(1);
    ASSERT_EQ(answers.size(), 1u) << connection.Received();
    EXPECT_EQ(answers[0].status, 200) << answers[0].body;
    host_.Kill(SIGTERM);
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
}

// Slow clients are cut by the header and body timeouts, each with an answer.
TEST_F(HostHardeningTest, SlowClientsAreCutByTheTimeouts) {
    StartHost({"--header-timeout", "1", "--body-timeout", "1"});
    RawConnection slowHeaders(host_.Port());
    RawConnection slowBody(host_.Port());
    // Stops in the middle of the Host line, so the headers never end. The other connection
    // completes its headers, announces 10 bytes and sends 2 of them.
    ASSERT_TRUE(slowHeaders.Send("GET /fake/v1/region HTTP/1.1\r\nHost: 127"));
    ASSERT_TRUE(slowBody.Send(Raw("POST", "/fake/v1/remember/slow",
                                  "Content-Type: application/json\r\nContent-Length: 10\r\n") +
                              "[1"));
    const auto began = Clock::now();
    for (RawConnection* connection : {&slowHeaders, &slowBody}) {
        const auto answers = connection->Read(1, 5000);
        ASSERT_EQ(answers.size(), 1u) << connection->Received();
        EXPECT_EQ(answers[0].status, 408);
        EXPECT_TRUE(connection->ClosedByHost(3000));
    }
    // Both connections wait at the same time, so their timeouts of one second overlap and do not
    // add up.
    EXPECT_LT(Clock::now() - began, std::chrono::seconds(4));
    ExpectServing("slow clients");
}

// 200 sockets each sending one header byte per second and 100 open event
// streams hold no worker: a well-behaved client's GET is answered within a
// second, every time, while events flow to every stream.
TEST_F(HostHardeningTest, SlowClientsAndOpenStreamsDoNotStarveOthers) {
    StartHost();  // the default timeouts: the slow clients are not cut during the run
    constexpr int kSlow = 200;
    constexpr int kStreams = 100;
    constexpr auto kRun = std::chrono::seconds(8);
    std::vector<std::unique_ptr<RawConnection>> streams;
    for (int i = 0; i < kStreams; ++i) {
        streams.push_back(std::make_unique<RawConnection>(host_.Port()));
        ASSERT_TRUE(streams.back()->Send(Raw("GET", "/host/v1/events")));
    }
    // Every stream must have its headers before the load starts, so that all 100 are really open
    // during the measurement. The last argument makes Read stop there, as an event stream has no
    // end to wait for.
    for (auto& stream : streams) {
        const auto head = stream->Read(1, 10000, true);
        ASSERT_EQ(head.size(), 1u) << stream->Received();
        ASSERT_EQ(head[0].status, 200);
    }
    std::vector<std::unique_ptr<RawConnection>> slow;
    for (int i = 0; i < kSlow; ++i) {
        slow.push_back(std::make_unique<RawConnection>(host_.Port()));
        ASSERT_TRUE(slow.back()->Connected());
    }
    // At one byte per second, about eight bytes go out during the run, which is less than the
    // request line, so none of the slow requests gets complete.
    const std::string dribble = Raw("GET", "/fake/v1/region");
    std::atomic<bool> done{false};
    // The thread uses locals of this test by reference. Do not put an ASSERT between here and the
    // join: it would return early, and destroying a thread that is still joinable ends the
    // process.
    std::thread feeder([&] {
        for (std::size_t byte = 0; !done.load() && byte < dribble.size(); ++byte) {
            for (auto& connection : slow) {
                connection->Send(dribble.substr(byte, 1));
            }
            // The second is split into ten short sleeps so that the thread notices `done` quickly
            // and the join does not take long.
            for (int i = 0; i < 10 && !done.load(); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
            }
        }
    });

    std::vector<double> latenciesMs;
    int failures = 0;
    int events = 0;
    httplib::Client kept = HostClient(host_);
    kept.set_read_timeout(5, 0);
    const auto end = Clock::now() + kRun;
    for (int i = 0; Clock::now() < end; ++i) {
        const auto began = Clock::now();
        bool answered = false;
        // Even rounds use the same client again, odd rounds a new one, so the figures also cover
        // clients that have to connect first.
        if (i % 2 == 0) {
            httplib::Result r = kept.Get("/fake/v1/region");
            answered = r && r->status == 200;
        } else {
            httplib::Client fresh = HostClient(host_);
            fresh.set_read_timeout(5, 0);
            httplib::Result r = fresh.Get("/fake/v1/region");
            answered = r && r->status == 200;
        }
        latenciesMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - began).count());
        failures += answered ? 0 : 1;
        // Every tenth round also raises an event, beginning with the first. It comes after the
        // time is taken and so does not count towards the latency.
        if (i % 10 == 0 && kept.Post("/fake/v1/event")->status == 204) {
            ++events;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    done = true;
    feeder.join();

    std::sort(latenciesMs.begin(), latenciesMs.end());
    ASSERT_FALSE(latenciesMs.empty());
    // The index stays below the size for any count above 0: with 300 samples it is 297, with a
    // single one 0.
    const double p99 = latenciesMs[latenciesMs.size() * 99 / 100];
    const double max = latenciesMs.back();
    std::printf(
        "well-behaved client beside %d slow sockets and %d streams: %zu GETs, p50 %.2f ms, "
        "p99 %.2f ms, max %.2f ms, %d events sent\n",
        kSlow, kStreams, latenciesMs.size(), latenciesMs[latenciesMs.size() / 2], p99, max, events);
    EXPECT_EQ(failures, 0);
    // The slowest answer counts, not the p99: a single request held up for a second is a failure.
    EXPECT_LT(max, 1000.0);
    EXPECT_GT(events, 0);
    // The slow sockets were still held open by the host all along, and every stream saw the events.
    int open = 0;
    for (auto& connection : slow) {
        // A wait of 0 looks at the state at this moment. A socket that the host had given up would
        // make the count fall short of 200.
        open += connection->ClosedByHost(0) ? 0 : 1;
    }
    EXPECT_EQ(open, kSlow);
    for (auto& stream : streams) {
        const auto deadline = Clock::now() + std::chrono::seconds(5);
        // Received holds everything read so far, so an event that came in earlier counts too. The
        // deadline is set anew for each stream, and a missing event fails the check below instead
        // of hanging the test.
        while (stream->Received().find("event: OnFakeEvent") == std::string::npos &&
               Clock::now() < deadline) {
            stream->Receive(100);
        }
        EXPECT_NE(stream->Received().find("event: OnFakeEvent"), std::string::npos);
    }
    ExpectServing("the load");
}

// Streams beyond the cap are told to come back later instead of piling up.
TEST_F(HostHardeningTest, EventStreamsBeyondTheCapAreAnswered503) {
    StartHost();
    std::vector<std::unique_ptr<RawConnection>> streams;
    int refused = 0;
    // The cap is 128, so of 130 streams those with index 128 and 129 are refused. Each one waits
    // for its answer before the next opens, which makes the count exact.
    for (int i = 0; i < 130; ++i) {
        streams.push_back(std::make_unique<RawConnection>(host_.Port()));
        ASSERT_TRUE(streams.back()->Send(Raw("GET", "/host/v1/events")));
        const auto head = streams.back()->Read(1, 10000, true);
        ASSERT_EQ(head.size(), 1u);
        refused += head[0].status == 503 ? 1 : 0;
        EXPECT_TRUE(head[0].status == 200 || (i >= 128 && head[0].status == 503)) << i;
    }
    EXPECT_EQ(refused, 2);
    // Closes all connections at once; the host must cope with that many clients going away and
    // still answer.
    streams.clear();
    ExpectServing("the cap");
}

}  // namespace
}  // namespace Zarn::KelHost
