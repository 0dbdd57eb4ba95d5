#include "runtime/support/logger.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <initializer_list>

#include "runtime/platform/clock.h"
#include "runtime/platform/module.h"
#include "runtime/support/console_log_targets.h"
#include "runtime/support/log_group_table.h"
#include "runtime/support/log_line.h"

namespace Zarn::Runtime {

namespace {

constexpr std::int32_t kDefaultMinimumLevel = 1;
constexpr LogGroupMask kDefaultSuppressedGroups = LogGroups::XTR;
constexpr const char* kConsoleLineTemplate = "#E(#T): #L| #M";

// The filters live outside the Logger object so that a message can be
// dropped without touching (or creating) it.
struct LoggerState {
    std::atomic<Logger*> logger{nullptr};
    std::atomic<std::int32_t> minimumLevel{kDefaultMinimumLevel};
    std::atomic<LogGroupMask> suppressedGroups{kDefaultSuppressedGroups};
    std::atomic<bool> suspended{false};
    std::int32_t references = 0;  // under Logger::Lock()

    // Run when a Logger is created and again when it is destroyed, so configuration does not carry
    // over from one Logger to the next.
    void ResetFilters() {
        minimumLevel.store(kDefaultMinimumLevel);
        suppressedGroups.store(kDefaultSuppressedGroups);
        suspended.store(false);
    }
};

// Never destroyed: code may log during static destruction.
LoggerState& State() {
    static LoggerState* state = new LoggerState();
    return *state;
}

// Splits at either kind of slash: "/opt/tools/app" gives "app". An empty path, or one ending in a
// slash, gives "<unknown>".
std::string ExecutableFileName() {
    const std::string path = Platform::MainModuleFileName();
    const std::size_t slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return name.empty() ? std::string("<unknown>") : name;
}

// Configures a target but does not register it; that has to wait until the Logger can be found
// through State().
template <typename Target>
std::unique_ptr<Target> MakeBuiltIn(std::int32_t level, LogGroupMask included,
                                    LogGroupMask excluded, const char* lineTemplate) {
    auto target = std::make_unique<Target>();
    target->SetLevel(level);
    target->SetGroupFilters(included, excluded);
    target->SetLineTemplate(lineTemplate);
    return target;
}

// Exclusion beats inclusion: with included 2 and excluded 1, a record in groups 3 is refused, and
// one in group 4 is refused because it shares nothing with the included mask. A record without
// groups is judged by its level alone.
bool Accepted(const LogTargetTable* table, const LogRecord& record) {
    LogTarget* target = table->owner;
    if (record.level < table->GetLevel(target)) {
        return false;
    }
    if (record.groups == 0) {
        return true;
    }
    if ((record.groups & table->GetExcludedGroups(target)) != 0) {
        return false;
    }
    const LogGroupMask included = table->GetIncludedGroups(target);
    return included == 0 || (included & record.groups) != 0;
}

}  // namespace

// Allocated once and never freed, so targets destroyed during static destruction can still lock
// it.
Platform::RecursiveMutex& Logger::Lock() {
    static Platform::RecursiveMutex* lock = new Platform::RecursiveMutex();
    return *lock;
}

Logger::Logger()
    : executableName_(ExecutableFileName()),
      stdErr_(
          MakeBuiltIn<StdErrLogTarget>(1, LogGroups::DBG, LogGroups::GEN, kConsoleLineTemplate)),
      stdOut_(MakeBuiltIn<StdOutLogTarget>(1, LogGroups::GEN, LogGroups::DBG, "#M")),
      debugger_(MakeBuiltIn<DebuggerConsoleLogTarget>(1, LogGroups::DBG, 0, kConsoleLineTemplate)) {
}

Logger::~Logger() {
    while (!targets_.empty()) {
        const LogTargetTable* table = targets_.front();
        // Goes through the table so that an override of Unregister runs. The base version finds
        // this Logger through IfExists, which works because Release clears the pointer only after
        // the delete.
        table->Unregister(table->owner);
        // A target whose unregister leaves it in the list must not stall this.
        if (!targets_.empty() && targets_.front() == table) {
            RemoveTarget(table);
        }
    }
    // These destructors call Unregister once more, which reaches into targets_, so they run while
    // the list is still alive.
    stdErr_.reset();
    stdOut_.reset();
    debugger_.reset();
}

Logger* Logger::CreateLocked() {
    LoggerState& state = State();
    Logger* logger = state.logger.load(std::memory_order_acquire);
    if (logger != nullptr) {
        return logger;
    }
    state.ResetFilters();
    logger = new Logger();
    state.logger.store(logger, std::memory_order_release);
    try {
        logger->stdErr_->Register();
        logger->debugger_->Register();
    } catch (...) {
        // Out of memory: no half-made Logger stays behind without a holder.
        state.logger.store(nullptr, std::memory_order_release);
        delete logger;
        throw;
    }
    return logger;
}

Logger* Logger::IfExists() {
    return State().logger.load(std::memory_order_acquire);
}

Logger& Logger::Instance() {
    if (Logger* logger = State().logger.load(std::memory_order_acquire)) {
        return *logger;
    }
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    return *CreateLocked();
}

// The Logger may already exist because of an earlier message; the count still starts at 0 then,
// and this call makes it 1.
void Logger::Acquire() {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    CreateLocked();
    ++State().references;
}

void Logger::Release() {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    LoggerState& state = State();
    if (state.references <= 0) {
        return;  // an unbalanced release must not destroy a Logger others use
    }
    // After two Acquire calls the first Release leaves 1 and returns here; the second goes on to
    // destroy the Logger. References and pointers obtained from it end there too.
    if (--state.references > 0) {
        return;
    }
    Logger* logger = state.logger.load(std::memory_order_acquire);
    if (logger != nullptr) {
        delete logger;
        state.logger.store(nullptr, std::memory_order_release);
    }
    state.ResetFilters();
}

std::int32_t Logger::ReferenceCount() {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    return State().references;
}

// Reads only the state, so a dropped message creates no Logger and takes no lock. One suppressed
// group is enough to drop a message: groups 6 against the default mask 4 fails. A message without
// groups cannot be suppressed by group.
bool Logger::Accepts(LogLevel level, LogGroupMask groups) {
    const LoggerState& state = State();
    return !state.suspended.load(std::memory_order_relaxed) &&
           static_cast<std::int32_t>(level) >= state.minimumLevel.load(std::memory_order_relaxed) &&
           (groups & state.suppressedGroups.load(std::memory_order_relaxed)) == 0;
}

LogRecord Logger::CurrentTimeRecord() {
    const Platform::LocalTime now = Platform::CurrentLocalTime();
    LogRecord record;
    record.year = now.year;
    record.month = now.month;
    record.day = now.day;
    record.hour = now.hour;
    record.minute = now.minute;
    record.second = now.second;
    record.millisecond = now.millisecond;
    return record;
}

void Logger::WriteText(LogLevel level, LogGroupMask groups, const char* text) {
    // Log has already asked this, but WriteText can also be called directly.
    if (!Accepts(level, groups)) {
        return;
    }
    if (text == nullptr) {
        text = "";
    }
    char cut[kLogMessageCapacity];
    // A result equal to the capacity means there is no NUL in the first 4096 bytes. A text of
    // exactly 4095 bytes passes uncut, while a longer one is copied up to 4095 bytes. The copy
    // lives until the dispatch below has returned.
    if (strnlen(text, kLogMessageCapacity) == kLogMessageCapacity) {
        std::memcpy(cut, text, kLogMessageCapacity - 1);
        cut[kLogMessageCapacity - 1] = '\0';
        text = cut;
    }
    // Taken before waiting for the lock, so the record carries the time of the call.
    LogRecord record = CurrentTimeRecord();
    record.level = static_cast<std::int32_t>(level);
    record.groups = groups;
    record.message = text;
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    // Fetched under the lock that Release also needs, so the Logger cannot be destroyed by another
    // thread during the dispatch.
    CreateLocked()->Dispatch(record);
}

void Logger::Dispatch(const LogRecord& record) {
    // Indexes, not iterators: a target may add or remove targets while it
    // writes (the lock is re-entrant).
    std::size_t i = 0;
    // The size is read again on each pass, so a target added during a write is appended and also
    // gets this record.
    while (i < targets_.size()) {
        const LogTargetTable* table = targets_[i];
        if (Accepted(table, record)) {
            table->Write(table->owner, &record);
        }
        // A target that removed itself leaves its successor at this index.
        if (i < targets_.size() && targets_[i] == table) {
            ++i;
        }
    }
}

void Logger::SetMinimumLevel(std::int32_t level) {
    State().minimumLevel.store(level);
}
std::int32_t Logger::MinimumLevel() const {
    return State().minimumLevel.load();
}
void Logger::SetSuppressedGroups(LogGroupMask groups) {
    State().suppressedGroups.store(groups);
}
LogGroupMask Logger::SuppressedGroups() const {
    return State().suppressedGroups.load();
}
void Logger::Suspend() {
    State().suspended.store(true);
}
void Logger::Resume() {
    State().suspended.store(false);
}
bool Logger::IsSuspended() const {
    return State().suspended.load();
}

// The list only borrows the table, so the target must be removed before it dies. Adding this way
// does not set the target's own registered flag; LogTarget::Register does both.
void Logger::AddTarget(const LogTargetTable* table) {
    if (table == nullptr) {
        return;
    }
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    targets_.push_back(table);
}

void Logger::RemoveTarget(const LogTargetTable* table) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    targets_.erase(std::remove(targets_.begin(), targets_.end(), table), targets_.end());
}

LogTarget* Logger::FindTarget(std::string_view name) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    for (const LogTargetTable* table : targets_) {
        const char* targetName = table->Name(table->owner);
        if (targetName != nullptr && name == targetName) {
            return table->owner;
        }
    }
    return nullptr;
}

std::size_t Logger::TargetCount() {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    return targets_.size();
}

StdOutLogTarget& Logger::StdOutTarget() {
    return *stdOut_;
}
StdErrLogTarget& Logger::StdErrTarget() {
    return *stdErr_;
}
DebuggerConsoleLogTarget& Logger::DebuggerTarget() {
    return *debugger_;
}

void Logger::DetachBuiltInTargets() {
    Platform::LockGuard<Platform::RecursiveMutex> guard(Lock());
    for (LogTarget* target :
         {static_cast<LogTarget*>(stdErr_.get()), static_cast<LogTarget*>(stdOut_.get()),
          static_cast<LogTarget*>(debugger_.get())}) {
        target->Table()->Unregister(target);
    }
}

void Logger::ApplyTargetSettings(LogTarget& target, const LogTargetSettings& settings) {
    target.ApplySettings(settings);
}

LogGroupMask Logger::RegisterGroupName(std::string_view name) {
    return LogGroupTable::Process().Register(name);
}

std::string Logger::GroupsText(LogGroupMask groups) const {
    return LogGroupTable::Process().Describe(groups);
}

std::size_t Logger::FormatLine(char* buffer, std::size_t capacity, const char* lineTemplate,
                               const LogRecord& record) const {
    return FormatLogLine(buffer, capacity, lineTemplate, record, executableName_,
                         LogGroupTable::Process());
}

}  // namespace Zarn::Runtime
