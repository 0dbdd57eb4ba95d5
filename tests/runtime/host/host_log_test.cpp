/*
 * Checks how logging changes hands when a plugin starts. Start swaps the logger's built-in targets
 * for one that passes messages to the host, unless a target named PluginLogTarget is already
 * registered. The tests share the process-wide logger, and the first expects the stderr target to
 * be registered beforehand, so a test has to leave the logger as it found it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "log_capture.h"
#include "runtime/host/plugin_log_target.h"
#include "runtime/support/console_log_targets.h"
#include "runtime/support/logger.h"
#include "started_plugin.h"

namespace Zarn::Runtime {
namespace {

using TestSupport::TestHost;

TEST(HostLogTest, AfterStartMessagesGoOnlyToTheHostAsBareText) {
    TestHost host;
    PluginHandle plugin;
    Logger& logger = Logger::Instance();
    ASSERT_TRUE(logger.StdErrTarget().IsRegistered());
    ASSERT_EQ(plugin.Start(host), 1);
    EXPECT_FALSE(logger.StdErrTarget().IsRegistered());
    EXPECT_FALSE(logger.StdOutTarget().IsRegistered());
    EXPECT_FALSE(logger.DebuggerTarget().IsRegistered());
    EXPECT_EQ(logger.MinimumLevel(), 0);
    EXPECT_EQ(logger.SuppressedGroups(), LogGroups::XTR);
    LogTarget* target = logger.FindTarget("PluginLogTarget");
    ASSERT_NE(target, nullptr);
    EXPECT_EQ(target->Level(), 0);
    EXPECT_EQ(target->IncludedGroups(), 0u);
    EXPECT_EQ(target->ExcludedGroups(), 0u);
    // The template has more fields than the message, but the host still receives the bare text, as
    // checked below.
    EXPECT_EQ(target->Settings().lineTemplate, "#D| #L| #G| #M");
    EXPECT_EQ(logger.TargetCount(), 1u);

    host.ClearRecords();
    Log(LogLevel::Okay, LogGroups::GEN, "Accepted %s agreement.", "Eula");
    Log(LogLevel::Warn, LogGroups::DBG | LogGroups::NET, "n=%d", 3);
    // XTR is the suppressed group. A record carrying it is dropped even at level Always, and also
    // when it has other groups besides, so two of the four messages arrive.
    Log(LogLevel::Always, LogGroups::XTR, "extra");
    Log(LogLevel::Error, LogGroups::GEN | LogGroups::XTR, "extra too");
    const auto lines = host.LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 0);
    EXPECT_EQ(lines[0].message, "Accepted Eula agreement.");
    EXPECT_EQ(lines[1].level, 1);
    EXPECT_EQ(lines[1].message, "n=3");
}

TEST(HostLogTest, SecondStartChangesNothingInTheLog) {
    TestHost first;
    TestHost second;
    PluginHandle plugin;
    ASSERT_EQ(plugin.Start(first), 1);
    Logger& logger = Logger::Instance();
    LogTarget* target = logger.FindTarget("PluginLogTarget");
    // A value Start would not choose itself: had the second start set the log up again, it would
    // be back at 0.
    logger.SetMinimumLevel(2);
    ASSERT_EQ(plugin.Start(second), 1);
    EXPECT_EQ(logger.FindTarget("PluginLogTarget"), target);
    EXPECT_EQ(logger.MinimumLevel(), 2);
    Log(LogLevel::Error, LogGroups::GEN, "still the first host");
    EXPECT_EQ(second.LogLines().size(), 0u);
    ASSERT_FALSE(first.LogLines().empty());
    EXPECT_EQ(first.LogLines().back().message, "still the first host");
}

TEST(HostLogTest, PreexistingPluginLogTargetIsLeftInPlace) {
    LogCapture existing("PluginLogTarget");
    TestHost host;
    PluginHandle plugin;
    Logger& logger = Logger::Instance();
    // Counted with the capture already in place, so an equal count later shows that Start left the
    // set of targets alone.
    const std::size_t targets = logger.TargetCount();
    ASSERT_EQ(plugin.Start(host), 1);
    EXPECT_EQ(logger.FindTarget("PluginLogTarget"), &existing);
    EXPECT_EQ(logger.TargetCount(), targets);
    EXPECT_TRUE(logger.StdErrTarget().IsRegistered());
    Log(LogLevel::Error, LogGroups::GEN, "to the existing target");
    EXPECT_TRUE(host.LogLines().empty());
    ASSERT_FALSE(existing.Lines().empty());
    EXPECT_EQ(existing.Lines().back().text, "to the existing target");
}

}  // namespace
}  // namespace Zarn::Runtime
