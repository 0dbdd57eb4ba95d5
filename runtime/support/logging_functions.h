#pragma once
// The logging interface as one table of operations, for code that is handed
// the table rather than linked against the Logger. Inside the runtime, use
// Log() from logger.h instead.
#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "runtime/support/log_record.h"
#include "runtime/support/log_target.h"

namespace Zarn::Runtime {

struct LoggingFunctions {
    std::int32_t (*Query)();  // always 1
    void (*Acquire)();
    void (*Release)();
    void (*SetMinimumLevel)(std::int32_t level);
    std::int32_t (*GetMinimumLevel)();
    void (*SetSuppressedGroups)(LogGroupMask groups);
    LogGroupMask (*GetSuppressedGroups)();
    void (*Suspend)();
    void (*Resume)();
    void (*SetAuxiliaryFlag)();  // kept for the table's shape; has no effect
    void (*ClearAuxiliaryFlag)();
    void (*AddTarget)(const LogTargetTable* target);
    void (*RemoveTarget)(const LogTargetTable* target);
    const LogTargetTable* (*FindTarget)(const char* name);
    const LogTargetTable* (*StdOutTarget)();
    const LogTargetTable* (*StdErrTarget)();
    const LogTargetTable* (*DebuggerTarget)();
    LogGroupMask (*RegisterGroupName)(const char* name);
    std::size_t (*GroupsText)(LogGroupMask groups, char* buffer, std::size_t capacity);
    std::size_t (*FormatLine)(const char* lineTemplate, const LogRecord* record, char* buffer,
                              std::size_t capacity);
    const char* (*LevelName)(std::int32_t level);
    const char* (*ExecutableName)();
    void (*LocalTimeNow)(LogRecord* record);  // fills the seven time fields
    std::size_t (*TimeText)(const LogRecord* record, char* buffer, std::size_t capacity);
    std::size_t (*FileTimeText)(const LogRecord* record, char* buffer, std::size_t capacity);
    // The template is a C printf template for the argument list.
    void (*WriteMessage)(std::int32_t level, LogGroupMask groups, const char* tmpl,
                         va_list arguments);
};

const LoggingFunctions& GetLoggingFunctions() noexcept;

// The variadic form of WriteMessage; the compiler checks the arguments
// against the template.
void LogPrintf(LogLevel level, LogGroupMask groups, const char* tmpl, ...)
    __attribute__((format(printf, 3, 4)));

}  // namespace Zarn::Runtime
