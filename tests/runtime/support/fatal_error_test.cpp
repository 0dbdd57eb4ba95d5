/*
 * Pins down the text of the fatal report and what a process leaves on standard error when it ends
 * through FatalError. The report tests call FormatFatalReport on a local buffer and compare the
 * characters. The death tests end a child process and match its error output. For most of them
 * DieWith swaps the logger's built-in targets for EncodingTarget, which makes number, level,
 * groups and line feeds visible in one line; the last test keeps the built-in targets.
 */
#include "runtime/support/fatal_error.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/platform/console.h"
#include "runtime/support/logger.h"
#include "support/abnormal_exit.h"

namespace Zarn::Runtime {
namespace {

// Builds the string from the returned length instead of searching for the terminator, so a wrong
// length shows up in the comparison too.
std::string Report(const char* expression, const char* description, const char* file, int line,
                   const char* function) {
    char buffer[4096];
    const std::size_t length =
        FormatFatalReport(buffer, sizeof buffer, expression, description, file, line, function);
    return std::string(buffer, length);
}

TEST(FatalReportTest, TextForEveryCombinationOfFields) {
    struct Case {
        const char* expression;
        const char* description;
        const char* file;
        int line;
        const char* function;
        const char* expected;
    };
    const Case cases[] = {
        {"ALE-EECF0606", nullptr, nullptr, 0, nullptr,
         "Assertion failed!\n\nExpression: ALE-EECF0606"},
        {nullptr, nullptr, "a", 7, nullptr, "Assertion failed!\n\nFile: a\nLine: 7\n\n"},
        {nullptr, nullptr, nullptr, 0, nullptr, "Assertion failed!\n\n"},
        {"", "", "", 0, "", "Assertion failed!\n\n"},
        {"ALE-10000021", "Unreadable install setting", "plugin.cpp", 42, "OnStart",
         "Assertion failed!\n\nFile: plugin.cpp\nLine: 42\n\nFunction: OnStart\n\n"
         "Expression: ALE-10000021\n\nDescription: Unreadable install setting"},
        {nullptr, "only a description", nullptr, 0, nullptr,
         "Assertion failed!\n\n\n\nDescription: only a description"},
        {"E", nullptr, nullptr, -3, "f",
         "Assertion failed!\n\nLine: -3\n\nFunction: f\n\nExpression: E"},
        {"E", "d", "x.cpp", 0, nullptr,
         "Assertion failed!\n\nFile: x.cpp\nExpression: E\n\nDescription: d"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Report(c.expression, c.description, c.file, c.line, c.function), c.expected);
    }
}

TEST(FatalReportTest, ALongReportIsCutToTheBuffer) {
    const std::string description(5000, 'd');
    char buffer[64];
    const std::size_t length =
        FormatFatalReport(buffer, sizeof buffer, "E", description.c_str(), nullptr, 0, nullptr);
    EXPECT_EQ(length, sizeof buffer - 1);
    const std::string prefix = "Assertion failed!\n\nExpression: E\n\nDescription: ";
    // The prefix has 47 characters, so 63 - 47 leaves room for 16 of the 5000 d's. Reading the
    // buffer as a C string also checks that the terminator was written.
    EXPECT_EQ(std::string(buffer), prefix + std::string(sizeof buffer - 1 - prefix.size(), 'd'));
}

// Writes each record to standard error as one line with its level, groups
// and message (line feeds spelled <LF>), numbered from 1.
class EncodingTarget : public LogTarget {
public:
    EncodingTarget() { SetLevel(0); }
    ~EncodingTarget() override { Unregister(); }
    bool Write(const LogRecord& record) override {
        // The number rises with each record, so a second one would appear as RECORD 2 and break
        // the patterns below.
        std::string line = "RECORD " + std::to_string(++count_) + " " +
                           std::to_string(record.level) + " " + std::to_string(record.groups) +
                           " [";
        for (const char* p = record.message; *p != '\0'; ++p) {
            line += *p == '\n' ? std::string("<LF>") : std::string(1, *p);
        }
        line += "]\n";
        Platform::WriteStandardError(line.data(), line.size());
        return true;
    }

private:
    int count_ = 0;
};

void DieWith(const char* expression, const char* description, const char* file, int line,
             const char* function) {
    Logger::Instance().DetachBuiltInTargets();
    // The target is static so that it is still alive while FatalError logs and the process ends.
    // The built-in targets are detached first, which leaves this one's line as the only output.
    static EncodingTarget target;
    target.Register();
    FatalError(expression, description, file, line, function);
}

using FatalErrorDeathTest = testing::Test;

TEST_F(FatalErrorDeathTest, WritesOneErrorRecordInDbgAndAborts) {
    // The record is the first and the last thing written before the end.
    EXPECT_EXIT(DieWith("ALE-EECF0606", nullptr, nullptr, 0, nullptr),
                TestSupport::EndedAbnormally(),
                "^RECORD 1 2 1 \\[Assertion failed!<LF><LF>Expression: ALE-EECF0606\\]\n$");
    EXPECT_EXIT(DieWith("ALE-10000022", "why", "a", 7, "F"), TestSupport::EndedAbnormally(),
                "^RECORD 1 2 1 \\[Assertion failed!<LF><LF>File: a<LF>Line: 7<LF><LF>Function: "
                "F<LF><LF>Expression: ALE-10000022<LF><LF>Description: why\\]\n$");
}

TEST_F(FatalErrorDeathTest, RunsNoStaticDestructorsOrExitHandlers) {
    // The handler is registered in the child process only. If it ran, "AT EXIT" would follow the
    // record, and the pattern's closing $ would no longer match.
    EXPECT_EXIT(
        {
            std::atexit([] { Platform::WriteStandardError("AT EXIT\n", 8); });
            DieWith("ALE-10000023", nullptr, nullptr, 0, nullptr);
        },
        TestSupport::EndedAbnormally(),
        "^RECORD 1 2 1 \\[Assertion failed!<LF><LF>Expression: ALE-10000023\\]\n$");
}

TEST_F(FatalErrorDeathTest, TheDefaultTargetsShowTheReportOnStandardError) {
    // The pattern has no ^ because the default output puts more text before " ERROR|". The report
    // itself must appear with real line feeds and nothing after it.
    EXPECT_EXIT(
        {
            Logger::Acquire();
            FatalError("ALE-EECF0606");
        },
        TestSupport::EndedAbnormally(),
        " ERROR\\| Assertion failed!\n\nExpression: ALE-EECF0606\n$");
}

}  // namespace
}  // namespace Zarn::Runtime
