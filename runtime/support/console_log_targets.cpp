#include "runtime/support/console_log_targets.h"

#include "runtime/platform/console.h"
#include "runtime/platform/debugger_output.h"
#include "runtime/support/log_group_table.h"
#include "runtime/support/log_line.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {

const char* BaseConsoleLogTarget::Name() const {
    return "BaseConsoleLogTarget";
}

std::size_t BaseConsoleLogTarget::FormatLineLocked(const LogRecord& record, char* line) const {
    // Creating a Logger here would take its lock under this target's lock,
    // against the lock order; a target written to without a Logger (only
    // possible through its table) names no executable.
    if (const Logger* logger = Logger::IfExists()) {
        return logger->FormatLine(line, kLogMessageCapacity, LineTemplateFor(record), record);
    }
    return FormatLogLine(line, kLogMessageCapacity, LineTemplateFor(record), record, "<unknown>",
                         LogGroupTable::Process());
}

StdErrLogTarget::~StdErrLogTarget() {
    Unregister();
}

const char* StdErrLogTarget::Name() const {
    return "StdErrLogTarget";
}

bool StdErrLogTarget::Write(const LogRecord& record) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    char line[kLogMessageCapacity];
    const std::size_t length = FormatLineLocked(record, line);
    Platform::WriteStandardError(line, length);
    return true;
}

// Standard error is written unbuffered; there is nothing to flush.
void StdErrLogTarget::Flush() {}

StdOutLogTarget::~StdOutLogTarget() {
    Unregister();
}

const char* StdOutLogTarget::Name() const {
    return "StdOutLogTarget";
}

bool StdOutLogTarget::Write(const LogRecord& record) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    char line[kLogMessageCapacity];
    const std::size_t length = FormatLineLocked(record, line);
    Platform::WriteStandardOutput(line, length);
    // Done under the same lock, so the flush follows this line before another thread can add its
    // own.
    if (autoFlush_) {
        Platform::FlushStandardOutput();
    }
    return true;
}

void StdOutLogTarget::Flush() {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    Platform::FlushStandardOutput();
}

// Takes effect with the next Write; output already buffered is not flushed here.
void StdOutLogTarget::SetAutoFlush(bool autoFlush) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    autoFlush_ = autoFlush;
}

bool StdOutLogTarget::AutoFlush() const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    return autoFlush_;
}

DebuggerConsoleLogTarget::~DebuggerConsoleLogTarget() {
    Unregister();
}

const char* DebuggerConsoleLogTarget::Name() const {
    return "DebuggerConsoleLogTarget";
}

bool DebuggerConsoleLogTarget::Write(const LogRecord& record) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    char line[kLogMessageCapacity];
    // The length is not passed on, so the sink depends on the line being NUL-terminated.
    FormatLineLocked(record, line);
    Platform::WriteDebuggerOutput(line);
    return true;
}

// Write hands each line over directly and this class holds no buffer.
void DebuggerConsoleLogTarget::Flush() {}

}  // namespace Zarn::Runtime
