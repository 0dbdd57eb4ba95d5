/*
 * Checks how a log record becomes one line of text and how group bits get their names. A line
 * template is expanded from the record, the program name and a group table, and the result ends in
 * a line feed even when it had to be cut. Group names occupy bits of a 64-bit mask in order of
 * registration, so the table tests depend on the order of their calls. Most tests use a table of
 * their own to stay independent of the process-wide one.
 */
#include "runtime/support/log_line.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "runtime/platform/thread.h"
#include "runtime/support/log_group_table.h"

namespace Zarn::Runtime {
namespace {

// Every time field gets a different value, so swapped fields show up in the text. The record keeps
// the message pointer, so the string must outlive it.
LogRecord MakeRecord(std::int32_t level, LogGroupMask groups, const char* message) {
    LogRecord record;
    record.year = 2026;
    record.month = 1;
    record.day = 2;
    record.hour = 3;
    record.minute = 4;
    record.second = 5;
    record.millisecond = 6;
    record.level = level;
    record.groups = groups;
    record.message = message;
    return record;
}

std::string Line(const char* lineTemplate, const LogRecord& record) {
    static const LogGroupTable groups;
    char buffer[kLogMessageCapacity];
    const std::size_t length =
        FormatLogLine(buffer, sizeof buffer, lineTemplate, record, "host.exe", groups);
    EXPECT_EQ(length, std::strlen(buffer));
    return std::string(buffer, length);
}

TEST(LogLineTest, ReplacesEveryDirective) {
    // The thread id differs between runs, so the expected text is built here, as eight uppercase
    // hex digits.
    char thread[16];
    std::snprintf(thread, sizeof thread, "%08X", Platform::CurrentThreadId());
    struct Case {
        const char* lineTemplate;
        std::int32_t level;
        LogGroupMask groups;
        const char* message;
        std::string expected;
    };
    // Level names are right-aligned in six characters, and an unknown level fills all six with
    // question marks. A line feed is added only if the text does not end in one, so "two\n\n"
    // keeps exactly two. An unknown directive yields its letter, a doubled # yields one, and a
    // lone # at the end is dropped.
    const Case cases[] = {
        {"#D| #L| #G| #M", 2, 0b11, "x", "2026-01-02T03:04:05.006|  ERROR| DBG;GEN| x\n"},
        {"#L", 0, 0, "", "  OKAY\n"},
        {"#L", 1, 0, "", "  WARN\n"},
        {"#E(#T): #L| #M", 3, 0, "m", std::string("host.exe(") + thread + "): ALWAYS| m\n"},
        {"#M", 0, 0, "ends with a line feed\n", "ends with a line feed\n"},
        {"#M", 0, 0, "two\n\n", "two\n\n"},
        {"a##b", 0, 0, "", "a#b\n"},
        {"#Q#", 0, 0, "", "Q\n"},
        {"cut here#", 0, 0, "", "cut here\n"},
        {"", 0, 0, "", "\n"},
        {"[#G]", 0, 0, "", "[]\n"},
        {"[#G]", 0, (1ULL << 7) | (1ULL << 20), "", "[TST;???]\n"},
        {"#L", 9, 0, "", "??????\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Line(c.lineTemplate, MakeRecord(c.level, c.groups, c.message)), c.expected)
            << c.lineTemplate;
    }
}

// The value depends on the clock, so only its shape is checked: six digits, a point and three
// digits are 10 characters, and two of them with the bar and line feed make 22. Padding must be
// zeros, as a space would fail the digit test.
TEST(LogLineTest, ElapsedSecondsHaveTheirFixedShape) {
    const std::string line = Line("#H|#H", MakeRecord(0, 0, ""));
    // "dddddd.ddd|dddddd.ddd\n"
    ASSERT_EQ(line.size(), 22u) << line;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (i == 6 || i == 17) {
            EXPECT_EQ(c, '.') << line;
        } else if (i == 10) {
            EXPECT_EQ(c, '|') << line;
        } else if (i == 21) {
            EXPECT_EQ(c, '\n') << line;
        } else {
            EXPECT_TRUE(c >= '0' && c <= '9') << line;
        }
    }
}

TEST(LogLineTest, LongLinesAreCutBeforeTheirLineFeed) {
    const std::string message(5000, 'm');
    const std::string line = Line("#M", MakeRecord(0, 0, message.c_str()));
    // The line feed and the NUL take the last two bytes, which leaves capacity - 2 for the
    // message.
    ASSERT_EQ(line.size(), kLogMessageCapacity - 1);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.substr(0, line.size() - 1), std::string(kLogMessageCapacity - 2, 'm'));

    // A tiny buffer still gets its line feed and NUL.
    static const LogGroupTable groups;
    // The array is one byte larger than the capacity passed, so its last marker reveals an
    // overrun. Three bytes hold one letter, the line feed and the NUL.
    char small[4] = {'#', '#', '#', '#'};
    const LogRecord record = MakeRecord(0, 0, "abcdef");
    EXPECT_EQ(FormatLogLine(small, 3, "#M", record, "", groups), 2u);
    EXPECT_STREQ(small, "a\n");
    EXPECT_EQ(small[3], '#');
}

TEST(LogLineTest, TimeTexts) {
    const LogRecord record = MakeRecord(0, 0, "");
    char buffer[64];
    FormatLogTime(buffer, sizeof buffer, record);
    EXPECT_STREQ(buffer, "2026-01-02T03:04:05.006");
    // The file form has dashes for colons, which Windows does not allow in file names, and drops
    // the milliseconds.
    FormatLogFileTime(buffer, sizeof buffer, record);
    EXPECT_STREQ(buffer, "2026-01-02T03-04-05");
}

// The eight fixed names take bits 0 to 7, so the first new name gets bit 8. Registering a known
// name returns its existing bit, and an empty name returns 0 without using one up: bit 10 is still
// unnamed at the end.
TEST(LogGroupTableTest, FixedNamesAndRegistration) {
    LogGroupTable table;
    EXPECT_EQ(table.Describe(0xFF), "DBG;GEN;XTR;PRF;MEM;DSK;NET;TST");
    EXPECT_EQ(table.Register("GEN"), LogGroups::GEN);
    EXPECT_EQ(table.Register("LOC"), 1ULL << 8);
    EXPECT_EQ(table.Register("LOC"), 1ULL << 8);
    EXPECT_EQ(table.Register("LOCATION"), 1ULL << 8);  // first three characters
    EXPECT_EQ(table.Register("NEW"), 1ULL << 9);
    EXPECT_EQ(table.Register(""), 0u);
    EXPECT_EQ(table.Describe((1ULL << 8) | (1ULL << 9) | (1ULL << 10)), "LOC;NEW;???");
}

TEST(LogGroupTableTest, AFullTableRefusesNewNamesAndKeepsTheOldOnes) {
    LogGroupTable table;
    // Fills the free bits with "G08" to "G63". The names are exactly three characters, so none
    // collide when only the first three count.
    for (std::size_t bit = table.Used(); bit < LogGroupTable::kCapacity; ++bit) {
        char name[8];
        std::snprintf(name, sizeof name, "G%02u", static_cast<unsigned>(bit % 100));
        ASSERT_EQ(table.Register(name), 1ULL << bit) << name;
    }
    EXPECT_EQ(table.Used(), 64u);
    EXPECT_EQ(table.Register("ZZZ"), 0u);  // the 65th name
    EXPECT_EQ(table.Used(), 64u);
    EXPECT_EQ(table.Register("G63"), 1ULL << 63);
    EXPECT_EQ(table.Register("DBG"), LogGroups::DBG);
    EXPECT_EQ(table.Name(63), "G63");
    // Index 64 is past the last bit and gives the placeholder instead of reading out of range.
    EXPECT_EQ(table.Name(64), "???");
    // 64 names of three characters and 63 separators make 255.
    EXPECT_EQ(table.Describe(~0ULL).size(), 64u * 4 - 1);
}

// LogGroups::LOC is a constant, so it is right only if LOC holds bit 8, the first one after the
// fixed names, before another name can claim it.
TEST(LogGroupTableTest, TheProcessTableStartsWithLoc) {
    EXPECT_EQ(LogGroupTable::Process().Register("LOC"), LogGroups::LOC);
    EXPECT_EQ(LogGroupTable::Process().Name(8), "LOC");
}

}  // namespace
}  // namespace Zarn::Runtime
