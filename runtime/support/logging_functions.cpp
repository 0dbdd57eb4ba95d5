#include "runtime/support/logging_functions.h"

#include <atomic>
#include <cstdio>

#include "runtime/support/console_log_targets.h"
#include "runtime/support/log_group_table.h"
#include "runtime/support/log_line.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {
namespace {

std::atomic<bool> g_auxiliaryFlag{false};

// Lets a failed FindTarget come out as a null table.
const LogTargetTable* TableOf(LogTarget* target) {
    return target == nullptr ? nullptr : target->Table();
}

// Checks the filters before formatting, so dropped messages cost no formatting. The argument list
// is consumed here, but ending it remains the caller's duty.
void WriteMessageV(std::int32_t level, LogGroupMask groups, const char* tmpl, va_list arguments) {
    const auto logLevel = static_cast<LogLevel>(level);
    if (!Logger::Accepts(logLevel, groups)) {
        return;
    }
    char text[kLogMessageCapacity];
    // The analyser cannot see that every caller hands over a list it started.
    // NOLINTNEXTLINE(clang-analyzer-valist.Uninitialized)
    if (tmpl == nullptr || std::vsnprintf(text, sizeof text, tmpl, arguments) < 0) {
        text[0] = '\0';
    }
    Logger::WriteText(logLevel, groups, text);
}

constexpr LoggingFunctions kFunctions = {
    [] { return std::int32_t{1}; },
    [] { Logger::Acquire(); },
    [] { Logger::Release(); },
    [](std::int32_t level) { Logger::Instance().SetMinimumLevel(level); },
    [] { return Logger::Instance().MinimumLevel(); },
    [](LogGroupMask groups) { Logger::Instance().SetSuppressedGroups(groups); },
    [] { return Logger::Instance().SuppressedGroups(); },
    [] { Logger::Instance().Suspend(); },
    [] { Logger::Instance().Resume(); },
    [] { g_auxiliaryFlag.store(true); },
    [] { g_auxiliaryFlag.store(false); },
    [](const LogTargetTable* target) { Logger::Instance().AddTarget(target); },
    [](const LogTargetTable* target) { Logger::Instance().RemoveTarget(target); },
    [](const char* name) {
        // The null test comes first because a string_view must not be built from a null pointer.
        return name == nullptr ? nullptr : TableOf(Logger::Instance().FindTarget(name));
    },
    [] { return Logger::Instance().StdOutTarget().Table(); },
    [] { return Logger::Instance().StdErrTarget().Table(); },
    [] { return Logger::Instance().DebuggerTarget().Table(); },
    [](const char* name) {
        // Zero is the mask of no group, so it cannot be mistaken for a registered one.
        return name == nullptr ? LogGroupMask{0} : Logger::Instance().RegisterGroupName(name);
    },
    [](LogGroupMask groups, char* buffer, std::size_t capacity) {
        // Asks the group table directly, so this entry does not create a Logger.
        return LogGroupTable::Process().Describe(groups, buffer, capacity);
    },
    [](const char* lineTemplate, const LogRecord* record, char* buffer, std::size_t capacity) {
        return record == nullptr
                   ? std::size_t{0}
                   : Logger::Instance().FormatLine(buffer, capacity, lineTemplate, *record);
    },
    [](std::int32_t level) { return LogLevelName(level); },
    [] { return Logger::Instance().ExecutableName().c_str(); },
    [](LogRecord* record) {
        if (record != nullptr) {
            // Only the time fields are copied over; the caller's level, groups and message stay as
            // they were.
            const LogRecord now = Logger::CurrentTimeRecord();
            record->year = now.year;
            record->month = now.month;
            record->day = now.day;
            record->hour = now.hour;
            record->minute = now.minute;
            record->second = now.second;
            record->millisecond = now.millisecond;
        }
    },
    [](const LogRecord* record, char* buffer, std::size_t capacity) {
        return record == nullptr ? std::size_t{0} : FormatLogTime(buffer, capacity, *record);
    },
    [](const LogRecord* record, char* buffer, std::size_t capacity) {
        return record == nullptr ? std::size_t{0} : FormatLogFileTime(buffer, capacity, *record);
    },
    &WriteMessageV,
};

}  // namespace

const LoggingFunctions& GetLoggingFunctions() noexcept {
    return kFunctions;
}

// The va_list is started and ended here, around the one call that reads it.
void LogPrintf(LogLevel level, LogGroupMask groups, const char* tmpl, ...) {
    va_list arguments;
    va_start(arguments, tmpl);
    WriteMessageV(static_cast<std::int32_t>(level), groups, tmpl, arguments);
    va_end(arguments);
}

}  // namespace Zarn::Runtime
