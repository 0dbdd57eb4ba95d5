/*
 * Pins how ParseOptions turns an argument list into an Options and how DefaultStateDir picks a
 * folder from the environment. Accepted command lines are each parsed into a fresh Options and
 * checked field by field; refused ones must return false and leave a message in the error string.
 * The last test changes XDG_STATE_HOME and HOME for the whole process, so it copies the old values
 * first and writes them back at the end.
 */
#include "tools/kel-host/options.h"

#include <cstdlib>
#include <tuple>

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

TEST(Options, ParsesCommandsAndOptions) {
    Options o;
    std::string error;
    ASSERT_TRUE(ParseOptions({"--plugin", "/p.so", "--assets", "/a", "--state-dir", "/s",
                              "--listen", "127.0.0.1:0", "--log-file", "/l", "--threads", "8"},
                             o, error))
        << error;
    EXPECT_EQ(o.command, Command::Run);
    ASSERT_EQ(o.plugins.size(), 1u);
    EXPECT_EQ(o.plugins[0].path, "/p.so");
    EXPECT_EQ(o.plugins[0].entry, "");
    EXPECT_EQ(o.assetsDir, "/a");
    EXPECT_EQ(o.stateDir, "/s");
    EXPECT_EQ(o.listenHost, "127.0.0.1");
    // Port 0 is a valid value, not a missing one: a socket bound to it gets a free port from the
    // system.
    EXPECT_EQ(o.listenPort, 0);
    EXPECT_EQ(o.logFile, "/l");
    EXPECT_EQ(o.threads, 8);

    Options d;
    ASSERT_TRUE(ParseOptions({"describe", "--openapi"}, d, error)) << error;
    EXPECT_EQ(d.command, Command::Describe);
    EXPECT_TRUE(d.openApi);

    Options c;
    ASSERT_TRUE(ParseOptions(
        {"call", "POST", "/x/1/accept", "--body", "{}", "--host-version", "18.3.7"}, c, error))
        << error;
    EXPECT_EQ(c.command, Command::Call);
    EXPECT_EQ(c.callMethod, "POST");
    EXPECT_EQ(c.callPath, "/x/1/accept");
    EXPECT_EQ(c.callBody, "{}");
    EXPECT_EQ(c.hostVersion.major, 18u);
    EXPECT_EQ(c.hostVersion.minor, 3u);
    EXPECT_EQ(c.hostVersion.patch, 7u);

    Options h;
    // An option in front of --help does not keep it from deciding the command.
    ASSERT_TRUE(ParseOptions({"--state-dir", "/s", "--help"}, h, error));
    EXPECT_EQ(h.command, Command::Help);

    Options guarded;
    ASSERT_TRUE(ParseOptions({"run"}, guarded, error)) << error;
    EXPECT_FALSE(guarded.noToken);  // the token is on unless turned off
    // Timeouts are held in milliseconds although the command line gives seconds: these defaults
    // are 10 s and 30 s, and further down --header-timeout 2 becomes 2000.
    EXPECT_EQ(guarded.headerTimeoutMs, 10000);
    EXPECT_EQ(guarded.bodyTimeoutMs, 30000);
    EXPECT_EQ(guarded.maxAssetBytes, 16u * 1024 * 1024);
    Options limited;
    ASSERT_TRUE(ParseOptions({"--max-asset-bytes", "4096"}, limited, error)) << error;
    EXPECT_EQ(limited.maxAssetBytes, 4096u);
    Options open;
    ASSERT_TRUE(ParseOptions({"run", "--no-token", "--header-timeout", "2", "--body-timeout", "3"},
                             open, error))
        << error;
    EXPECT_TRUE(open.noToken);
    EXPECT_EQ(open.headerTimeoutMs, 2000);
    EXPECT_EQ(open.bodyTimeoutMs, 3000);

    // The brackets around an IPv6 address are dropped from the host, so [::1]:18092 gives ::1 and
    // 18092. A zone such as %eth0 stays part of the host.
    for (const auto& [text, host, port] : {std::tuple{"[::1]:18092", "::1", 18092},
                                           std::tuple{"[fe80::1%eth0]:0", "fe80::1%eth0", 0},
                                           std::tuple{"localhost:80", "localhost", 80}}) {
        Options listen;
        ASSERT_TRUE(ParseOptions({"--listen", text}, listen, error)) << text << ": " << error;
        EXPECT_EQ(listen.listenHost, host) << text;
        EXPECT_EQ(listen.listenPort, port) << text;
    }

    // Several plug-ins, each --entry with the --plugin before it.
    Options several;
    ASSERT_TRUE(ParseOptions(
        {"--plugin", "/a.so", "--plugin", "/b.so", "--entry", "start_b", "--plugin", "/c.so"},
        several, error))
        << error;
    ASSERT_EQ(several.plugins.size(), 3u);
    EXPECT_EQ(several.plugins[0].entry, "");
    EXPECT_EQ(several.plugins[1].path, "/b.so");
    EXPECT_EQ(several.plugins[1].entry, "start_b");
    EXPECT_EQ(several.plugins[2].entry, "");

    Options t;
    ASSERT_TRUE(ParseOptions({"token", "--state-dir", "/s"}, t, error)) << error;
    EXPECT_EQ(t.command, Command::Token);
    EXPECT_EQ(t.stateDir, "/s");
    Options v;
    ASSERT_TRUE(ParseOptions({"--version"}, v, error)) << error;
    EXPECT_EQ(v.command, Command::Version);
}

TEST(Options, RejectsWhatItCannotUse) {
    // Some of the limits behind these cases: 70000 is above the largest port, 65535; a size takes
    // no suffix such as 16M; a body timeout of 3601 seconds is too long; a second --entry has no
    // --plugin of its own to belong to; --openapi and --body fail without the command they go
    // with.
    const std::vector<std::vector<std::string>> cases = {
        {"--listen", "127.0.0.1"},
        {"--listen", "127.0.0.1:70000"},
        {"--listen", ":80"},
        {"--listen", "[::1]"},
        {"--listen", "[::1]8080"},
        {"--listen", "[]:8080"},
        {"--listen", "[::1:8080"},
        {"--listen", "h:8x"},
        {"--threads", "0"},
        {"--max-asset-bytes", "0"},
        {"--max-asset-bytes", "16M"},
        {"--plugin"},
        {"--entry", "load_x"},
        {"--plugin", "/a.so", "--entry", "x", "--entry", "y"},
        {"--host-version", "18.0"},
        {"--host-version", "18.0.0.1"},
        {"--host-version", "a.b.c"},
        {"call", "GET"},
        {"call", "GET", "relative"},
        {"--openapi"},
        {"--body", "{}"},
        {"token", "--no-token"},
        {"describe", "--no-token"},
        {"--header-timeout", "0"},
        {"--body-timeout", "3601"},
        {"--header-timeout"},
        {"frobnicate"},
    };
    for (const auto& args : cases) {
        // Both are fresh for each case, so a message left by an earlier refusal cannot satisfy the
        // check that error was filled.
        Options o;
        std::string error;
        EXPECT_FALSE(ParseOptions(args, o, error)) << args[0] << " " << args.size();
        EXPECT_FALSE(error.empty());
    }
}

TEST(Options, StateDirFollowsXdgStateHome) {
    const char* old = std::getenv("XDG_STATE_HOME");
    // A later setenv may invalidate the pointer getenv returned, so the value is copied before the
    // first change; afterwards old is only compared with null.
    const std::string saved = old == nullptr ? "" : old;
    const char* oldHome = std::getenv("HOME");
    const std::string savedHome = oldHome == nullptr ? "" : oldHome;
    setenv("XDG_STATE_HOME", "/tmp/xdg-state", 1);
    EXPECT_EQ(DefaultStateDir(), "/tmp/xdg-state/kel-host");
    setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored
    setenv("HOME", "/home/someone", 1);
    EXPECT_EQ(DefaultStateDir(), "/home/someone/.local/state/kel-host");
    setenv("HOME", savedHome.c_str(), 1);
    // A variable that was unset has to be unset again, because setting it to an empty string would
    // leave it defined for later tests.
    if (old == nullptr) {
        unsetenv("XDG_STATE_HOME");
    } else {
        setenv("XDG_STATE_HOME", saved.c_str(), 1);
    }
}

}  // namespace
}  // namespace Zarn::KelHost
