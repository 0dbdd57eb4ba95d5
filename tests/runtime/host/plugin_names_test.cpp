/*
 * Checks how a plug-in's full name is put together from a prefix chosen by the kind name and the
 * short name. An unknown kind does not fail: it yields the "hsp-xx-" prefix and one error line,
 * which LogCapture picks up.
 */
#include "runtime/host/plugin_names.h"

#include <gtest/gtest.h>

#include "log_capture.h"

namespace Zarn::Runtime {
namespace {

struct FullNameCase {
    const char* shortName;
    const char* kind;
    const char* fullName;
    bool logsError;
};

// The kind is compared exactly, so a capital letter, a trailing space or an empty text makes it
// unknown. An empty short name is accepted without a log line and leaves the bare prefix
// "hsp-be-".
TEST(PluginNamesTest, FullNamePrefixFollowsTheExactKindName) {
    const FullNameCase cases[] = {
        {"kel-license-agreement", "backend", "hsp-be-kel-license-agreement", false},
        {"x", "frontend", "hsp-fe-x", false},
        {"x", "Backend", "hsp-xx-x", true},
        {"x", "Frontend", "hsp-xx-x", true},
        {"x", "backend ", "hsp-xx-x", true},
        {"x", "", "hsp-xx-x", true},
        {"", "backend", "hsp-be-", false},
    };
    for (const auto& c : cases) {
        // A new capture for each row keeps the counts apart; a shared one would reach 2 at the
        // second unknown kind.
        LogCapture capture;
        EXPECT_EQ(FullNameFromShortNameAndKind(c.shortName, c.kind), c.fullName) << c.kind;
        EXPECT_EQ(capture.Lines().size(), c.logsError ? 1u : 0u) << c.kind;
    }
}

TEST(PluginNamesTest, UnknownKindLogsBothTextsAsPluginManagerError) {
    LogCapture capture;
    const PluginNames names = PluginNames::Make("x", PluginKind{"Backend", ""});
    EXPECT_EQ(names.fullName, "hsp-xx-x");
    // The assertion on the size must stop the test before lines[0] is read from an empty list.
    const auto lines = capture.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, static_cast<std::int32_t>(LogLevel::Error));
    EXPECT_EQ(lines[0].groups, LogGroups::DBG);
    EXPECT_EQ(lines[0].text,
              "            Plugin Manager| GetFullNameFromShortNameAndType(\"x\", \"Backend\") "
              "called with an unknown type");
}

TEST(PluginNamesTest, MakeKeepsShortNameAndKindTexts) {
    const PluginNames names = PluginNames::Make("kel-license-agreement", BackendPluginKind());
    EXPECT_EQ(names.fullName, "hsp-be-kel-license-agreement");
    EXPECT_EQ(names.shortName, "kel-license-agreement");
    EXPECT_EQ(names.kindName, "backend");
    EXPECT_EQ(names.kindSecond, "");
    EXPECT_EQ(FrontendPluginKind().name, "frontend");
    EXPECT_EQ(FrontendPluginKind().second, "");
}

}  // namespace
}  // namespace Zarn::Runtime
