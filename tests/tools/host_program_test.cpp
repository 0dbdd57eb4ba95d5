// Runs the kel-host program with the stand-in plug-in and drives it over HTTP.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <rapidjson/document.h>

#include "kel_version.h"
#include "tests/tools/support/event_stream_reader.h"
#include "tests/tools/support/file_contents.h"
#include "tests/tools/support/host_client.h"
#include "tests/tools/support/host_process.h"
#include "tests/tools/support/load_client.h"
#include "tests/tools/support/temp_dir.h"

namespace Zarn::KelHost {
namespace {

// Starts the host program as a child process, with the fake plug-in loaded, and checks what a user
// sees: exit codes, standard error, files in the state directory and HTTP answers. The fixture
// holds the directories, the process and one client; a test calls StartHost, sends requests, then
// stops the host and reads its log. The state directory lives as long as the test, so a host
// started again finds what the last one stored. Tests of subcommands and of refused starts go
// through RunHost, which gives back exit code and output once the program has ended.
class FakeHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        assets_.Write("eula.txt", "default eula");
        assets_.Write("EUW/de_DE/eula.txt", "german eula");
        outside_.Write("secret.txt", "secret");
    }

    // The thread count has to stay the last element: the load test replaces it through back().
    // Options added for one test are pushed after it.
    std::vector<std::string> Args() const {
        return {"--plugin",    KEL_FAKE_PLUGIN_PATH, "--assets",  assets_.Path(),
                "--state-dir", state_.Path(),        "--threads", "16"};
    }

    // May be called again within a test once the previous host has ended. The client is rebuilt at
    // each start because it is made from the running host. A failed ASSERT here returns from this
    // helper, not from the test that called it.
    void StartHost() {
        ASSERT_TRUE(host_.Start(Args())) << host_.Err();
        client_ = std::make_unique<httplib::Client>(HostClient(host_));
        client_->set_read_timeout(20, 0);
        client_->set_tcp_nodelay(true);
    }

    // Members are destroyed in reverse order, so the client and the host process go before the
    // directories the host works in.
    TempDir assets_;
    TempDir outside_;
    TempDir state_;
    HostProcess host_;
    std::unique_ptr<httplib::Client> client_;
};

// Each row is a command line that must end by itself with a nonzero status. The message is
// searched for as a part of standard error, so a row names just the words that tell its reason
// from the others.
TEST_F(FakeHostTest, RefusesToStartWithAClearMessage) {
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> env;
        const char* message;
    };
    const std::string state = state_.Path();
    // The rows that use run listen on port 0, which lets the system choose a free port. A port
    // already in use can then not be the cause of the failure, and the expected message is the one
    // under test.
    const Case cases[] = {
        {{"describe", "--plugin", "/nonexistent/plugin.so"}, {}, "cannot load the plug-in library"},
        {{"describe", "--plugin", KEL_NO_ENTRY_LIBRARY}, {}, "has no entry point"},
        {{"describe", "--plugin", KEL_FAKE_PLUGIN_PATH, "--host-version", "19.0.0"},
         {},
         "refused the handshake"},
        {{"run", "--plugin", KEL_FAKE_PLUGIN_PATH, "--state-dir", state, "--assets", assets_.Path(),
          "--listen", "127.0.0.1:0"},
         {"KEL_FAKE_PLUGIN_REFUSE_START=1"},
         "did not start"},
        {{"run", "--plugin", KEL_FAKE_PLUGIN_PATH, "--state-dir", state, "--assets",
          "/nonexistent/assets", "--listen", "127.0.0.1:0"},
         {},
         "assets directory"},
    };
    for (const Case& c : cases) {
        const Finished run = RunHost(c.args, 60000, c.env);
        EXPECT_NE(run.exitCode, 0) << c.message;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

// Two hosts on one port would each take part of the connections, with
// different state behind them; the second must refuse to start instead.
TEST_F(FakeHostTest, RefusesAPortAnotherHostListensOn) {
    StartHost();
    // The second host gets its own state directory, because sharing one is a reason of its own to
    // refuse. With separate directories the port is all the two hosts have in common.
    TempDir otherState;
    const std::string address = "127.0.0.1:" + std::to_string(host_.Port());
    const Finished second =
        RunHost({"run", "--plugin", KEL_FAKE_PLUGIN_PATH, "--assets", assets_.Path(), "--state-dir",
                 otherState.Path(), "--listen", address},
                20000);
    EXPECT_EQ(second.exitCode, 1) << second.out;
    EXPECT_NE(second.err.find("cannot listen on " + address), std::string::npos) << second.err;
    // The first host must come through the failed start of the other one unharmed and still stop
    // with status 0.
    host_.Kill(SIGTERM);
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
}

TEST_F(FakeHostTest, AStateDirOfTheWrongModeIsMadePrivateWithTheTrueReason) {
    struct Case {
        mode_t mode;
        const char* said;
        const char* notSaid;
    };
    // Each mode has one of the two defects. 0755 gives the owner everything but lets others read
    // and enter; 0500 shuts others out but denies the owner writing. So each row expects its own
    // reason in the log and the other reason to be absent.
    const Case cases[] = {
        {0755, "was open to other users", "did not let its owner"},
        {0500, "did not let its owner read, write and enter it", "open to other users"},
    };
    for (const Case& c : cases) {
        // The mode is set anew in each round, since the host started in the round before has left
        // the directory at 0700.
        ASSERT_EQ(chmod(state_.Path().c_str(), c.mode), 0);
        StartHost();
        host_.Kill(SIGTERM);
        EXPECT_EQ(host_.Wait(), 0) << host_.Err();
        // Read after Wait, so that the text includes what the host wrote up to its end.
        const std::string err = host_.Err();
        EXPECT_NE(err.find(c.said), std::string::npos) << err;
        EXPECT_EQ(err.find(c.notSaid), std::string::npos) << err;
        struct stat dir {};
        ASSERT_EQ(stat(state_.Path().c_str(), &dir), 0);
        // The mask drops the file type bits that st_mode also carries, leaving the permissions to
        // compare.
        EXPECT_EQ(dir.st_mode & 0777, 0700u);
    }
}

// Only the person who started the host can drive it: the token is in a file
// only its owner can read, and a request without it is refused.
TEST_F(FakeHostTest, OnlyTheTokenHolderDrivesTheHost) {
    chmod(state_.Path().c_str(), 0755);  // a directory open to others is closed at start
    StartHost();
    ASSERT_EQ(host_.Token().size(), 64u) << host_.Err();
    struct stat dir {};
    struct stat file {};
    ASSERT_EQ(stat(state_.Path().c_str(), &dir), 0);
    ASSERT_EQ(stat((state_.Path() + "/kel-host.token").c_str(), &file), 0);
    EXPECT_EQ(dir.st_mode & 0777, 0700u);
    EXPECT_EQ(file.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(state_.Path() + "/kel-host.token"), host_.Token() + "\n");
    const Finished version = RunHost({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "kel-host " KEL_VERSION_TEXT " (plug-in API 18.0.0 offered)\n");
    // The token subcommand is a separate process that is given just the state directory, and it
    // must print the same line as the token file holds.
    const Finished printed = RunHost({"token", "--state-dir", state_.Path()});
    EXPECT_EQ(printed.exitCode, 0) << printed.err;
    EXPECT_EQ(printed.out, host_.Token() + "\n");

    // A bare client that sends no token. The paths include one that no route answers: it too must
    // give 401 and not 404, so a caller without the token cannot find out which routes exist.
    httplib::Client stranger("127.0.0.1", host_.Port());
    for (const char* path : {"/fake/v1/region", "/data-store/v1/install-settings/fakeWords",
                             "/host/v1/events", "/nope"}) {
        httplib::Result r = stranger.Get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_EQ(r->status, 401) << path;
        EXPECT_EQ(r->get_header_value("WWW-Authenticate"), "Bearer realm=\"kel-host\"");
    }
    // A refused quit must also have no effect; the request further down that still gets 200 shows
    // that the host kept running.
    httplib::Result quit = stranger.Post("/process-control/v1/process/quit");
    ASSERT_TRUE(quit);
    EXPECT_EQ(quit->status, 401);
    EXPECT_NE(quit->body.find("kel-host token"), std::string::npos) << quit->body;

    // Only the page's entry takes the token from its address ...
    httplib::Result inAddress = stranger.Get("/host/v1/region-locale?token=" + host_.Token());
    ASSERT_TRUE(inAddress);
    EXPECT_EQ(inAddress->status, 401) << inAddress->body;
    // ... where the browser opens the printed URL, and is sent on to the same
    // page without it; the cookie then carries the token.
    httplib::Result opened = stranger.Get("/?token=" + host_.Token());
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 303) << opened->body;
    EXPECT_EQ(opened->get_header_value("Location"), "/");
    const std::string cookie = opened->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("SameSite=Strict"), std::string::npos) << cookie;
    // Set-Cookie carries attributes such as HttpOnly after the first semicolon, while a browser
    // sends back just the name and value. Cutting there turns "name=value; HttpOnly" into
    // "name=value", which is what a Cookie header holds.
    httplib::Result withCookie =
        stranger.Get("/fake/v1/region", {{"Cookie", cookie.substr(0, cookie.find(';'))}});
    ASSERT_TRUE(withCookie);
    EXPECT_EQ(withCookie->status, 200);
    // Still serving, and the token was never written to the log.
    EXPECT_EQ(client_->Get("/fake/v1/region")->status, 200);
    EXPECT_EQ(host_.Err().find(host_.Token()), std::string::npos) << host_.Err();
    host_.Kill(SIGTERM);
    EXPECT_EQ(host_.Wait(), 0);

    // Turned off explicitly, with a warning; Host and Origin are still checked.
    std::vector<std::string> open = Args();
    open.push_back("--no-token");
    ASSERT_TRUE(host_.Start(open)) << host_.Err();
    EXPECT_TRUE(host_.Token().empty());
    EXPECT_NE(host_.Err().find("WARNING: --no-token"), std::string::npos) << host_.Err();
    // The host was started on the same state directory as before, so this shows that the token
    // file of the earlier run is gone and cannot be mistaken for a valid one.
    EXPECT_EQ(access((state_.Path() + "/kel-host.token").c_str(), F_OK), -1);
    httplib::Client anyone("127.0.0.1", host_.Port());
    EXPECT_EQ(anyone.Get("/fake/v1/region")->status, 200);
    // Without a token, the Origin check is what keeps a page from another site from driving the
    // host through the user's browser. The same request without an Origin header is answered with
    // 200 just above.
    EXPECT_EQ(anyone.Get("/fake/v1/region", {{"Origin", "http://evil.example"}})->status, 403);
    // A host is running here, but it left no token file. The subcommand goes by the file and so
    // fails with status 1.
    const Finished none = RunHost({"token", "--state-dir", state_.Path()});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_NE(none.err.find("no kel-host has started"), std::string::npos) << none.err;
}

// Runs the host with its address space limited to `limitBytes`; its exit
// status (-1 after a signal, the signal in `signal`) and standard error.
int RunHostLimited(const std::vector<std::string>& args, rlim_t limitBytes, int& signal,
                   std::string& err) {
    // The process id keeps test programs that run side by side from writing to the same file. With
    // a file in place of a pipe, the parent can simply wait for the child and need not drain its
    // output meanwhile.
    const std::string errPath =
        ::testing::TempDir() + "/kel-host-limited-" + std::to_string(::getpid()) + ".err";
    std::vector<std::string> all = {KEL_HOST_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of `all`, which must not be changed or resized after
    // this. The array is built before the fork because allocating memory in the child of a process
    // with threads could block on a lock that another thread held.
    std::vector<char*> argv;
    for (std::string& arg : all) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only what is safe between fork and exec in a process with threads.
        const rlimit limit{limitBytes, limitBytes};
        ::setrlimit(RLIMIT_AS, &limit);
        const int errFd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int nullFd = ::open("/dev/null", O_WRONLY);
        ::dup2(errFd, 2);
        ::dup2(nullFd, 1);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The child has ended by now, so the file holds all that it wrote; it is removed once read.
    err = ReadFile(errPath);
    ::unlink(errPath.c_str());
    // Exactly one of the two results carries the outcome. An exit with status 3 gives signal 0 and
    // returns 3; a death by SIGABRT puts that signal in `signal` and returns -1. A return of 127
    // is what the child gives when execv fails.
    signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FakeHostTest, RunningOutOfMemoryEndsWithAMessageAndAStatus) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    constexpr bool kSanitized = true;
#else
    constexpr bool kSanitized = false;
#endif
    if (kSanitized) {
        GTEST_SKIP() << "the sanitizers reserve far more address space than the limit of this test";
    }
    if (HostRunsThroughLauncher()) {
        GTEST_SKIP() << "the limit would apply to the launcher, not to the host";
    }
    // A 300 MB text (sparse: it costs no disk) read whole by `call` on the main
    // thread, under a limit of 150 MB: the read runs out of memory.
    const std::string big = assets_.Path() + "/big.txt";
    std::ofstream(big).close();
    // Growing the empty file leaves a hole that reads as zeros. Its size is twice the address
    // space limit, so holding it whole in memory cannot succeed, whatever else the program uses.
    std::filesystem::resize_file(big, 300u * 1024 * 1024);
    int signal = 0;
    std::string err;
    // The limit for asset size is raised to 2147483647 bytes, well above the 314572800 of the
    // file. Otherwise the file could be turned down for its size before any attempt to read it.
    const int status =
        RunHostLimited({"call", "GET", "/kel-license-agreement/assets/big.txt", "--plugin",
                        KEL_FAKE_PLUGIN_PATH, "--assets", assets_.Path(), "--state-dir",
                        state_.Path(), "--max-asset-bytes", "2147483647"},
                       150u * 1024 * 1024, signal, err);
    // An uncaught allocation failure would end the program by a signal and print "terminate
    // called". No signal, status 3 and the host's own message together show that the failure was
    // caught and reported.
    EXPECT_EQ(signal, 0) << err;
    EXPECT_EQ(status, 3) << err;
    EXPECT_NE(err.find("kel-host: out of memory; stopping\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("terminate called"), std::string::npos) << err;
}

TEST_F(FakeHostTest, DescribesTheApiAsJsonAndOpenApi) {
    const Finished plain = RunHost({"describe", "--plugin", KEL_FAKE_PLUGIN_PATH});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    rapidjson::Document doc;
    doc.Parse(plain.out.c_str());
    ASSERT_FALSE(doc.HasParseError()) << plain.out;
    EXPECT_STREQ(doc["plugin"].GetString(), "fake");
    // The counts and the positions used below follow what the fake plug-in declares and in which
    // order. A function, type or event added there may need these numbers changed.
    EXPECT_EQ(doc["functions"].Size(), 14u);
    EXPECT_EQ(doc["types"].Size(), 2u);
    EXPECT_STREQ(doc["events"][0]["payloadType"].GetString(), "FakeItem");
    EXPECT_STREQ(doc["types"][1]["kind"].GetString(), "enum");
    EXPECT_STREQ(doc["functions"][9]["returns"]["type"].GetString(), "vector");
    EXPECT_STREQ(doc["functions"][9]["returns"]["typeName"].GetString(), "FakeItem");

    const Finished openapi = RunHost({"describe", "--openapi", "--plugin", KEL_FAKE_PLUGIN_PATH});
    ASSERT_EQ(openapi.exitCode, 0) << openapi.err;
    rapidjson::Document api;
    api.Parse(openapi.out.c_str());
    ASSERT_FALSE(api.HasParseError()) << openapi.out;
    EXPECT_STREQ(api["openapi"].GetString(), "3.0.3");
    // RapidJSON's operator[] expects the member to exist and asserts otherwise, so a path or
    // method absent from the description stops the test program here instead of failing one check.
    const auto& accept = api["paths"]["/fake/v1/remember/{key}"]["post"];
    EXPECT_STREQ(accept["parameters"][0]["in"].GetString(), "path");
    EXPECT_TRUE(accept["responses"].HasMember("204"));
    // An endpoint that returns a list must describe an array whose items refer to the shared
    // schema, not repeat the fields of FakeItem in place.
    EXPECT_STREQ(api["paths"]["/fake/v1/items"]["get"]["responses"]["200"]["content"]
                    ["application/json"]["schema"]["items"]["$ref"]
                        .GetString(),
                 "#/components/schemas/FakeItem");
    const auto& kind = api["components"]["schemas"]["FakeKind"];
    EXPECT_STREQ(kind["enum"][0].GetString(), "Big");
    // The route for any method cannot be said in OpenAPI; the one without a path is not a route.
    EXPECT_EQ(api["paths"]["/fake/v1/echo"].MemberCount(), 0u);
    EXPECT_FALSE(api["paths"].HasMember(""));
}

TEST_F(FakeHostTest, FrontDoorMapsEveryAnswer) {
    StartHost();
    struct Case {
        const char* method;
        const char* path;
        const char* body;
        int status;
        const char* expected;  // exact body
    };
    // The rows pair similar requests to show who shapes an answer. The plug-in returns eula.txt as
    // a value, so it arrives as a quoted JSON string, while the asset route sends the bare text.
    // The forward row is a POST, yet its 404 speaks of GET /nowhere/x: the answer to the inner
    // request is passed on as it is.
    const Case cases[] = {
        {"POST", "/fake/v1/outcome/fail", "", 400, R"({"httpStatus":400,"message":"it failed"})"},
        {"POST", "/fake/v1/outcome/missing", "", 404,
         R"({"httpStatus":404,"message":"No such thing"})"},
        {"GET", "/fake/v1/outcome/teapot", "", 418, R"("short and stout")"},
        {"POST", "/fake/v1/outcome/ok", "", 204, ""},
        {"POST", "/fake/v1/forward/x", "", 404,
         R"({"httpStatus":404,"message":"kel-host: nothing answers GET /nowhere/x"})"},
        {"GET", "/not/a/route", "", 404,
         R"({"httpStatus":404,"message":"kel-host: nothing answers GET /not/a/route"})"},
        {"GET", "/fake/v1/asset/eula.txt", "", 200, R"("default eula")"},
        {"GET", "/kel-license-agreement/assets/eula.txt", "", 200, "default eula"},
        {"GET", "/kel-license-agreement/assets/../secret.txt", "", 400,
         R"({"httpStatus":400,"message":"kel-host: '../secret.txt' is not a plain asset file name"})"},
        {"GET", "/kel-license-agreement/assets/%2E%2E%2Fsecret.txt", "", 404, nullptr},
        {"GET", "/fake/v1/asset/nothing.txt", "", 404, nullptr},
        {"POST", "/host/v1/region-locale", "[]", 400, nullptr},
        {"POST", "/host/v1/region-locale", R"({"region": 1, "locale": "x"})", 400, nullptr},
        {"POST", "/data-store/v1/install-settings/k", "{not json", 400, nullptr},
        {"GET", "/data-store/v1/install-settings/never", "", 204, ""},
    };
    for (const Case& c : cases) {
        // The conversion to std::string makes this compare the text; comparing the two pointers
        // would not be reliable.
        httplib::Result r = std::string(c.method) == "GET"
                                ? client_->Get(c.path)
                                : client_->Post(c.path, c.body, "application/json");
        ASSERT_TRUE(r) << c.method << " " << c.path;
        EXPECT_EQ(r->status, c.status) << c.method << " " << c.path << ": " << r->body;
        // An empty expected string demands an empty body, as for 204. A null one leaves the
        // wording open, and the body of an error is then checked just for its form.
        if (c.expected != nullptr) {
            EXPECT_EQ(r->body, c.expected) << c.method << " " << c.path;
        } else if (c.status >= 400) {
            rapidjson::Document error;
            error.Parse(r->body.c_str());
            ASSERT_TRUE(error.IsObject()) << r->body;
            // The status is given twice, in the HTTP status line and in the body, and the two must
            // agree.
            EXPECT_EQ(error["httpStatus"].GetInt(), c.status);
            EXPECT_TRUE(error["message"].IsString());
        }
    }
    // The secret next door was never served.
    httplib::Result secret = client_->Get("/kel-license-agreement/assets/..%2Fsecret.txt");
    ASSERT_TRUE(secret);
    EXPECT_EQ(secret->body.find("secret\n"), std::string::npos);
}

TEST_F(FakeHostTest, PassesTheRequestThroughAndWritesValuesAsJson) {
    StartHost();
    httplib::Result r = client_->Post("/fake/v1/echo?x=1&y=%20", {{"X-Test", "yes"}}, "{\"a\":1}",
                                      "application/json");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    rapidjson::Document doc;
    doc.Parse(r->body.c_str());
    ASSERT_TRUE(doc.IsObject()) << r->body;
    EXPECT_STREQ(doc["method"].GetString(), "6");
    // The plug-in must see the query with its escape intact: %20 arrives as those three
    // characters, not as a space.
    EXPECT_STREQ(doc["path"].GetString(), "/fake/v1/echo?x=1&y=%20");
    EXPECT_STREQ(doc["contentType"].GetString(), "application/json");
    EXPECT_STREQ(doc["body"].GetString(), "{\"a\":1}");
    EXPECT_NE(std::string(doc["headers"].GetString()).find("X-Test=yes;"), std::string::npos);
    EXPECT_STREQ(doc["handle"].GetString(), "1");
    // JSON has no way to write a number that is not a number, so such a value is written as null
    // and the document stays parseable.
    EXPECT_TRUE(doc["nan"].IsNull());
    EXPECT_STREQ(doc["blob"].GetString(), "AQID");
}

TEST_F(FakeHostTest, DataStoreAndRegionReachThePlugin) {
    StartHost();
    ASSERT_EQ(client_->Post("/fake/v1/remember/alpha")->status, 204);
    ASSERT_EQ(client_->Post("/fake/v1/remember/beta")->status, 204);
    // The same record is read in two ways, through the plug-in's own route and straight from the
    // host's store. Equal answers show that both work on one set of data.
    EXPECT_EQ(client_->Get("/fake/v1/setting/fakeWords")->body, R"({"alpha":null,"beta":null})");
    EXPECT_EQ(client_->Get("/data-store/v1/install-settings/fakeWords")->body,
              R"({"alpha":null,"beta":null})");

    httplib::Result changed = client_->Post(
        "/host/v1/region-locale", R"({"region":"EUW","locale":"de_DE"})", "application/json");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->status, 200) << changed->body;
    EXPECT_EQ(client_->Get("/fake/v1/region")->body, R"({"region":"EUW","locale":"de_DE"})");
    // The URL is the one that gives "default eula" before the change. With EUW and de_DE set, the
    // file under EUW/de_DE is chosen over the one at the top of the assets directory.
    EXPECT_EQ(client_->Get("/fake/v1/asset/eula.txt")->body, R"("german eula")");
    EXPECT_EQ(client_->Get("/data-store/v1/install-settings/globals")->body,
              R"({"region":"EUW","locale":"de_DE"})");
}

// All words end up in one stored object. If two requests could read it, each add a word and write
// it back, one word would be lost although both were answered with 204. The final count would then
// fall short of 200, which is 8 threads times 25 words.
TEST_F(FakeHostTest, ConcurrentWritesAreAllKept) {
    StartHost();
    constexpr int kThreads = 8;
    constexpr int kEach = 25;
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            httplib::Client c = HostClient(host_);
            c.set_tcp_nodelay(true);
            for (int i = 0; i < kEach; ++i) {
                // The words are distinct, from w0_0 to w7_24, since a repeated one would be stored
                // once and spoil the count.
                auto r =
                    c.Post("/fake/v1/remember/w" + std::to_string(t) + "_" + std::to_string(i));
                // Threads just count failures; the check is made on the main thread after the
                // joins.
                if (!r || r->status != 204) {
                    ++failures;
                }
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0) << host_.Err();
    httplib::Result words = client_->Get("/data-store/v1/install-settings/fakeWords");
    ASSERT_TRUE(words) << host_.Err();
    rapidjson::Document doc;
    doc.Parse(words->body.c_str());
    ASSERT_TRUE(doc.IsObject());
    EXPECT_EQ(doc.MemberCount(), static_cast<unsigned>(kThreads * kEach));
}

TEST_F(FakeHostTest, EventStreamCarriesEveryEvent) {
    StartHost();
    {
        // The inner scope closes this reader before the next one is opened. The wait for the
        // connection has to come before the first event is caused, or the event could be sent
        // while nobody is listening.
        EventStreamReader events(host_.Port(), host_.Token());
        ASSERT_TRUE(events.WaitConnected()) << host_.Err();
        ASSERT_EQ(client_->Post("/fake/v1/event")->status, 204);
        EXPECT_TRUE(events.WaitFor([](const StreamEvent& e) {
            return e.name == "OnFakeEvent" &&
                   e.data == R"({"uri":"/fake/v1/event","eventType":"Create"})";
        }));
        ASSERT_EQ(client_
                      ->Post("/host/v1/region-locale", R"({"region":"NA","locale":"en_US"})",
                             "application/json")
                      ->status,
                  200);
        EXPECT_TRUE(events.WaitFor([](const StreamEvent& e) {
            return e.name == "OnRegionLocaleChanged" && e.Text("region") == "NA" &&
                   e.Text("locale") == "en_US";
        }));
        // Both events have been seen by now, so a count of two means that neither came twice and
        // no other was sent.
        EXPECT_EQ(events.Count(), 2u);
    }
    // A stream still open when the host stops is ended, and the host stops in time.
    EventStreamReader open(host_.Port(), host_.Token());
    ASSERT_TRUE(open.WaitConnected());
    host_.Kill(SIGTERM);
    EXPECT_EQ(host_.Wait(10000), 0) << host_.Err();
}

TEST_F(FakeHostTest, StopsInOrderOnQuitAndOnSignals) {
    // Zero stands for quitting through the plug-in's route. It cannot be confused with the other
    // entries, as no signal has the number 0.
    for (const int how : {0, SIGTERM, SIGINT}) {
        StartHost();
        if (how == 0) {
            httplib::Result r = client_->Post("/fake/v1/forward/quit");
            ASSERT_TRUE(r);
            // The request that stops the host must still get its answer before the connection
            // closes.
            EXPECT_EQ(r->status, 204);
        } else {
            host_.Kill(how);
        }
        EXPECT_EQ(host_.Wait(), 0) << how << ": " << host_.Err();
        const std::string err = host_.Err();
        // The positions of the messages in the log give the order of events: the host announces
        // the stop, the plug-in finishes, and just then the host reports that it has stopped.
        // "stopping" and "stopped" differ after "stopp", so neither search can find the other's
        // line.
        const auto stopping = err.find("kel-host: stopping");
        const auto pluginStopped = err.find("fake plug-in stopped");
        const auto stopped = err.find("kel-host: stopped");
        ASSERT_NE(stopping, std::string::npos) << err;
        ASSERT_NE(pluginStopped, std::string::npos) << err;
        ASSERT_NE(stopped, std::string::npos) << err;
        EXPECT_LT(stopping, pluginStopped);
        EXPECT_LT(pluginStopped, stopped);
    }
}

TEST_F(FakeHostTest, SettingsSurviveARestartAndACorruptFileIsLeftAlone) {
    StartHost();
    ASSERT_EQ(client_->Post("/fake/v1/remember/kept")->status, 204);
    // SIGKILL cannot be handled, so the host has no chance to save on the way out. The word can be
    // there after the restart just because it was stored before the 204 was sent.
    host_.Kill(SIGKILL);
    host_.Wait();
    StartHost();
    EXPECT_EQ(client_->Get("/fake/v1/setting/fakeWords")->body, R"({"kept":null})");

    // A second host on the same state directory would overwrite the first one's settings.
    const Finished second =
        RunHost({"run", "--plugin", KEL_FAKE_PLUGIN_PATH, "--state-dir", state_.Path(), "--assets",
                 assets_.Path(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(second.exitCode, 1);
    EXPECT_NE(second.err.find("another kel-host"), std::string::npos) << second.err;
    host_.Kill(SIGTERM);
    // The first host has to be gone before the next part, or the start below would be refused for
    // the shared directory and not for the contents of the file.
    ASSERT_EQ(host_.Wait(), 0);

    const std::string path = state_.Path() + "/install-settings.json";
    const std::string corrupt = "{\"fakeWords\": {\"kept\": nul";
    // The stream is a temporary that is closed at the end of this statement, so the broken text is
    // in the file before the host starts. The text breaks off inside the word null.
    std::ofstream(path, std::ios::trunc) << corrupt;
    const Finished refused =
        RunHost({"run", "--plugin", KEL_FAKE_PLUGIN_PATH, "--state-dir", state_.Path(), "--assets",
                 assets_.Path(), "--listen", "127.0.0.1:0"});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_NE(refused.err.find("is not valid JSON"), std::string::npos) << refused.err;
    // The refused start must leave the file exactly as it was, so that the user can still repair
    // it by hand.
    EXPECT_EQ(ReadFile(path), corrupt);
}

TEST_F(FakeHostTest, CallPerformsOneRequest) {
    const std::vector<std::string> common = {"--plugin",    KEL_FAKE_PLUGIN_PATH, "--state-dir",
                                             state_.Path(), "--assets",           assets_.Path()};
    // Takes the arguments by value because it appends the common options to them. Each call is a
    // process of its own, so what one call stores reaches the next through the state directory
    // alone.
    auto call = [&](std::vector<std::string> args) {
        args.insert(args.end(), common.begin(), common.end());
        return RunHost(args);
    };
    const Finished teapot = call({"call", "GET", "/fake/v1/outcome/teapot"});
    // An HTTP error such as 418 gives exit status 1, though the answer is still printed in full on
    // standard output. The 204 below gives 0.
    EXPECT_EQ(teapot.exitCode, 1);
    EXPECT_EQ(teapot.out, "HTTP 418\n\"short and stout\"\n");

    const Finished remember = call({"call", "POST", "/fake/v1/remember/zz"});
    EXPECT_EQ(remember.exitCode, 0) << remember.err;
    EXPECT_EQ(remember.out, "HTTP 204\n\n");

    const Finished store =
        call({"call", "POST", "/data-store/v1/install-settings/n", "--body", "[1, 2.5, \"x\"]"});
    EXPECT_EQ(store.exitCode, 0) << store.err;
    const Finished read = call({"call", "GET", "/fake/v1/setting/n"});
    // The value comes back without the spaces it was sent with: it is kept as JSON and written out
    // anew, not stored as the text received.
    EXPECT_EQ(read.out, "HTTP 200\n[1,2.5,\"x\"]\n");
    const Finished words = call({"call", "GET", "/data-store/v1/install-settings/fakeWords"});
    EXPECT_EQ(words.out, "HTTP 200\n{\"zz\":null}\n");
}

// Killed at random moments while settings are written, the host must always
// find a file that parses and holds every write it answered.
TEST_F(FakeHostTest, SurvivesBeingKilledWhileWriting) {
    constexpr int kRounds = 10;
    // Kept across the rounds, so a word answered in round 0 is looked for again after the kill of
    // each later round.
    std::set<std::string> answered;
    // The fixed seed gives the same series of delays in each run; where in a write the kill falls
    // still depends on timing.
    std::mt19937 random(18122026);
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_TRUE(host_.Start(Args())) << "round " << round << ": " << host_.Err();
        // Guards `answered`, which the writers fill at the same time. A word goes in after its 204
        // has arrived, so the set never demands a write whose answer did not get through.
        std::mutex mutex;
        std::vector<std::thread> writers;
        for (int w = 0; w < 4; ++w) {
            // Port and token are copied at this point, so the thread does not touch host_ while
            // the main thread kills it. The rest is captured by reference, which is why the
            // writers are joined before the round ends.
            writers.emplace_back([&, w, port = host_.Port(), token = host_.Token()] {
                httplib::Client c = HostClient(port, token);
                c.set_tcp_nodelay(true);
                for (int i = 0;; ++i) {
                    const std::string word = "r" + std::to_string(round) + "w" + std::to_string(w) +
                                             "i" + std::to_string(i);
                    httplib::Result r = c.Post("/fake/v1/remember/" + word);
                    // A request without an answer is the one way out of this loop. The host
                    // therefore has to be killed before the threads are joined, or the joins would
                    // never return.
                    if (!r) {
                        return;  // the host is gone
                    }
                    if (r->status == 204) {
                        std::lock_guard lock(mutex);
                        answered.insert(word);
                    }
                }
            });
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(20, 200)(random)));
        host_.Kill(SIGKILL);
        host_.Wait();
        // After the joins nothing adds to `answered` any more, so the set can be read below
        // without the lock.
        for (auto& t : writers) {
            t.join();
        }
        const std::string path = state_.Path() + "/install-settings.json";
        if (access(path.c_str(), F_OK) != 0) {
            // Killed before the first write: then nothing may have been answered either.
            std::lock_guard lock(mutex);
            ASSERT_TRUE(answered.empty()) << "round " << round << ": answered, but no file";
            continue;
        }
        const std::string settings = ReadFile(path);
        rapidjson::Document doc;
        doc.Parse(settings.c_str());
        ASSERT_FALSE(doc.HasParseError()) << "round " << round << ":\n" << settings;
        if (answered.empty()) {
            continue;
        }
        ASSERT_TRUE(doc.IsObject() && doc.HasMember("fakeWords")) << settings;
        // The check goes one way. The file may hold words that are not in the set, because the
        // host can be killed after storing a word and before answering.
        for (const std::string& word : answered) {
            EXPECT_TRUE(doc["fakeWords"].HasMember(word.c_str()))
                << "round " << round << ": " << word << " was answered, then lost";
        }
    }
    // Without one answered write, the rounds would have passed without testing anything.
    EXPECT_GT(answered.size(), 0u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// The host's own part of a request (HTTP, routing, records, JSON) must not
// keep memory: resident memory stays flat from the first tenth to the last.
TEST_F(FakeHostTest, CarriesLoadWithoutFailuresOrGrowth) {
    std::vector<std::string> args = Args();
    // Takes the place of the 16 that Args puts last; 64 is enough for the 50 given to RunLoad
    // below.
    args.back() = "64";  // a worker for every connection
    ASSERT_TRUE(host_.Start(args)) << host_.Err();
    const int total = kSanitized ? 10000 : 100000;
    // The callback does one request and returns an empty string for success, or the name of the
    // request that failed. Even numbers get a 200 and odd ones a 404, so both ways of answering
    // carry half of the load; the 404 is the expected result there.
    const LoadResult result = RunLoad(
        host_.Port(), host_.Pid(), host_.Token(), 50, total, [](httplib::Client& c, int, int i) {
            if (i % 2 == 0) {
                httplib::Result r = c.Get("/fake/v1/region");
                return r && r->status == 200 ? std::string() : "GET /fake/v1/region";
            }
            httplib::Result r = c.Post("/fake/v1/outcome/missing");
            return r && r->status == 404 ? std::string() : "POST /fake/v1/outcome/missing";
        });
    std::printf("fake plug-in load: %s\n", result.Summary().c_str());
    EXPECT_EQ(result.failures, 0) << result.firstFailure;
    EXPECT_EQ(result.requests, total);
    if (!kSanitized) {  // the sanitizers' allocators hold freed memory back on purpose
        // A reading of zero would mean that the memory was not measured, and the comparison below
        // would say nothing.
        ASSERT_GT(result.rssFirstTenthKiB, 0);
        // The 4096 KiB leave room for the normal ups and downs of the allocator. A loss of 100
        // bytes a request over 80000 requests would come to about 7800 KiB and fail.
        EXPECT_LE(result.rssLastTenthKiB, result.rssFirstTenthKiB + 4096);
    }
    host_.Kill(SIGTERM);
    EXPECT_EQ(host_.Wait(), 0) << host_.Err();
}

}  // namespace
}  // namespace Zarn::KelHost
