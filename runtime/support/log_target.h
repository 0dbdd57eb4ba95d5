#pragma once
// Log targets: where records end up. The Logger drives a target only through
// its LogTargetTable, a plain table of twelve functions, so code that holds
// nothing but the table (a host, another module) can drive it as well.
//
// Locks: a target's own lock guards its settings and its output. The
// Logger's lock is always taken first; Register, Unregister and
// ApplySettings take it before the target's lock, never the other way round.
// Both locks are re-entrant.
#include <cstdint>
#include <string>

#include "runtime/platform/lock.h"
#include "runtime/support/log_record.h"

namespace Zarn::Runtime {

class LogTarget;

struct LogTargetTable {
    LogTarget* owner;                          // passed back to every function
    std::int32_t (*Query)(LogTarget* target);  // always 1
    void (*SetLevel)(LogTarget* target, std::int32_t level);
    std::int32_t (*GetLevel)(LogTarget* target);
    void (*SetGroupFilters)(LogTarget* target, LogGroupMask included, LogGroupMask excluded);
    LogGroupMask (*GetIncludedGroups)(LogTarget* target);
    LogGroupMask (*GetExcludedGroups)(LogTarget* target);
    const char* (*Name)(LogTarget* target);
    const char* (*LineTemplate)(LogTarget* target, const LogRecord* record);
    void (*Register)(LogTarget* target);
    void (*Unregister)(LogTarget* target);
    bool (*IsRegistered)(LogTarget* target);
    bool (*Write)(LogTarget* target, const LogRecord* record);
};

inline constexpr const char* kDefaultLineTemplate = "#D| #L| #G| #M";

struct LogTargetSettings {
    std::int32_t level = 1;
    LogGroupMask included = 0;  // 0: every group
    LogGroupMask excluded = 0;  // 0: none
    std::string lineTemplate = kDefaultLineTemplate;
};

class LogTarget {
public:
    LogTarget();
    LogTarget(const LogTarget&) = delete;
    LogTarget& operator=(const LogTarget&) = delete;
    // Unregisters the target. A derived class whose Write uses its own
    // members must call Unregister() in its own destructor, so no record
    // reaches it while it is half destroyed.
    virtual ~LogTarget();

    // Virtual slots, in order after the destructor.
    virtual void Unregister();
    virtual const char* Name() const;
    virtual const char* LineTemplateFor(const LogRecord& record) const;
    virtual bool Write(const LogRecord& record) = 0;

    // Adds the target to the Logger's list unless it is already registered.
    void Register();
    bool IsRegistered() const;

    void SetLevel(std::int32_t level);
    std::int32_t Level() const;
    // Every excluded group is removed from the included mask.
    void SetGroupFilters(LogGroupMask included, LogGroupMask excluded);
    LogGroupMask IncludedGroups() const;
    LogGroupMask ExcludedGroups() const;
    void SetLineTemplate(std::string lineTemplate);
    LogTargetSettings Settings() const;

    // Unregister, copy the settings, register again.
    void ApplySettings(const LogTargetSettings& settings);

    // The table the Logger keeps in its list; its identity is the target's.
    const LogTargetTable* Table() const { return &table_; }

protected:
    Platform::RecursiveMutex& Lock() const { return lock_; }
    // The line template under the target's lock; valid while it is held.
    const std::string& LineTemplateLocked() const { return settings_.lineTemplate; }

private:
    mutable Platform::RecursiveMutex lock_;
    LogTargetSettings settings_;
    bool registered_ = false;
    LogTargetTable table_;
};

}  // namespace Zarn::Runtime
