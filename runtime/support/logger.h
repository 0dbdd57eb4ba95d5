#pragma once
// Process-wide logging.
//
// Writing a message (the one call form for the whole runtime):
//
//   Log(LogLevel::Okay, LogGroups::GEN, "Accepted %s agreement.", name);
//   Log(LogLevel::Error, LogGroups::DBG, "kel-license-agreement: %s", text);
//
// The template follows the printf-style rules of FormatText (format_text.h):
// "%s", "%d", "%u", "%llu", widths and precisions as in printf, each checked
// against the argument's type. A message below the minimum level, in a
// suppressed group or written while logging is suspended is dropped before
// it is formatted. Texts longer than 4095 bytes are cut. Logging never
// reports errors.
//
// Lifetime: the Logger exists from the first Acquire() or the first message;
// the last Release() destroys it (unregistering every target) and a later
// message creates a fresh one. Code that configures the Logger should hold a
// reference (Acquire/Release) for as long as it relies on that configuration.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/platform/lock.h"
#include "runtime/support/format_text.h"
#include "runtime/support/log_level.h"
#include "runtime/support/log_record.h"
#include "runtime/support/log_target.h"

namespace Zarn::Runtime {

class StdOutLogTarget;
class StdErrLogTarget;
class DebuggerConsoleLogTarget;

class Logger {
public:
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;

    // Reference counting; the first Acquire creates the Logger, the last
    // Release destroys it.
    static void Acquire();
    static void Release();
    static std::int32_t ReferenceCount();

    // The Logger, created (without taking a reference) if it does not exist.
    static Logger& Instance();
    // The Logger if it exists, else null; never creates one.
    static Logger* IfExists();

    // The filters every message passes before it is formatted.
    static bool Accepts(LogLevel level, LogGroupMask groups);
    // Dispatches an already formatted text (cut at 4095 bytes) to the targets.
    static void WriteText(LogLevel level, LogGroupMask groups, const char* text);

    // Defaults: minimum level 1 (WARN), suppressed groups XTR, not suspended.
    void SetMinimumLevel(std::int32_t level);
    std::int32_t MinimumLevel() const;
    void SetSuppressedGroups(LogGroupMask groups);
    LogGroupMask SuppressedGroups() const;
    void Suspend();
    void Resume();
    bool IsSuspended() const;

    // The list of targets, in registration order. Adding does not check for
    // duplicates (a target added twice receives every record twice);
    // removing takes out every occurrence.
    void AddTarget(const LogTargetTable* table);
    void RemoveTarget(const LogTargetTable* table);
    void AddTarget(LogTarget& target) { AddTarget(target.Table()); }
    void RemoveTarget(LogTarget& target) { RemoveTarget(target.Table()); }
    // The first registered target with this name (byte-wise), or null.
    LogTarget* FindTarget(std::string_view name);
    std::size_t TargetCount();

    StdOutLogTarget& StdOutTarget();
    StdErrLogTarget& StdErrTarget();
    DebuggerConsoleLogTarget& DebuggerTarget();
    // Unregisters the three built-in targets (for example when a host log
    // takes over).
    void DetachBuiltInTargets();

    // Unregister, copy the settings, register again; the included groups
    // lose every excluded group.
    void ApplyTargetSettings(LogTarget& target, const LogTargetSettings& settings);

    // Returns the group's mask; see LogGroupTable::Register.
    LogGroupMask RegisterGroupName(std::string_view name);
    std::string GroupsText(LogGroupMask groups) const;

    std::size_t FormatLine(char* buffer, std::size_t capacity, const char* lineTemplate,
                           const LogRecord& record) const;
    // The executable's file name, read once when the Logger was created.
    const std::string& ExecutableName() const { return executableName_; }
    static LogRecord CurrentTimeRecord();

    // The lock held for the whole dispatch of a message.
    static Platform::RecursiveMutex& Lock();

private:
    Logger();
    ~Logger();
    void Dispatch(const LogRecord& record);
    static Logger* CreateLocked();

    std::vector<const LogTargetTable*> targets_;
    std::string executableName_;
    std::unique_ptr<StdErrLogTarget> stdErr_;
    std::unique_ptr<StdOutLogTarget> stdOut_;
    std::unique_ptr<DebuggerConsoleLogTarget> debugger_;
};

template <Formattable... Args>
void Log(LogLevel level, LogGroupMask groups, const char* tmpl, const Args&... args) {
    if (!Logger::Accepts(level, groups)) {
        return;
    }
    char text[kLogMessageCapacity];
    FormatTextInto(text, sizeof text, tmpl == nullptr ? "" : tmpl, args...);
    Logger::WriteText(level, groups, text);
}

}  // namespace Zarn::Runtime
