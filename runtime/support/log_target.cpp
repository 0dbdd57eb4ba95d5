#include "runtime/support/log_target.h"

#include "runtime/support/logger.h"

namespace Zarn::Runtime {

namespace {

std::int32_t TableQuery(LogTarget*) {
    return 1;
}
void TableSetLevel(LogTarget* t, std::int32_t level) {
    t->SetLevel(level);
}
std::int32_t TableGetLevel(LogTarget* t) {
    return t->Level();
}
void TableSetGroupFilters(LogTarget* t, LogGroupMask included, LogGroupMask excluded) {
    t->SetGroupFilters(included, excluded);
}
LogGroupMask TableGetIncluded(LogTarget* t) {
    return t->IncludedGroups();
}
LogGroupMask TableGetExcluded(LogTarget* t) {
    return t->ExcludedGroups();
}
const char* TableName(LogTarget* t) {
    return t->Name();
}
const char* TableLineTemplate(LogTarget* t, const LogRecord* record) {
    const LogRecord empty;
    return t->LineTemplateFor(record == nullptr ? empty : *record);
}
void TableRegister(LogTarget* t) {
    t->Register();
}
void TableUnregister(LogTarget* t) {
    t->Unregister();
}
bool TableIsRegistered(LogTarget* t) {
    return t->IsRegistered();
}
bool TableWrite(LogTarget* t, const LogRecord* record) {
    return record != nullptr && t->Write(*record);
}

}  // namespace

LogTarget::LogTarget()
    : table_{this,
             &TableQuery,
             &TableSetLevel,
             &TableGetLevel,
             &TableSetGroupFilters,
             &TableGetIncluded,
             &TableGetExcluded,
             &TableName,
             &TableLineTemplate,
             &TableRegister,
             &TableUnregister,
             &TableIsRegistered,
             &TableWrite} {}

LogTarget::~LogTarget() {
    LogTarget::Unregister();
}

void LogTarget::Register() {
    Platform::LockGuard<Platform::RecursiveMutex> loggerGuard(Logger::Lock());
    // Instance may create the Logger, which registers its own built-in targets on the way. That is
    // why it runs before this target's lock is taken.
    Logger& logger = Logger::Instance();
    {
        Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
        // The flag is what prevents a second entry in the list, since AddTarget does not look for
        // duplicates.
        if (registered_) {
            return;
        }
        registered_ = true;
    }
    logger.AddTarget(&table_);
}

void LogTarget::Unregister() {
    Platform::LockGuard<Platform::RecursiveMutex> loggerGuard(Logger::Lock());
    // IfExists rather than Instance, so that unregistering never creates a Logger. Removing a
    // table that is not in the list changes nothing.
    if (Logger* logger = Logger::IfExists()) {
        logger->RemoveTarget(&table_);
    }
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    registered_ = false;
}

bool LogTarget::IsRegistered() const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    return registered_;
}

const char* LogTarget::Name() const {
    return "LogTarget";
}

// The pointer leads into the stored string and is valid only until the template is next replaced,
// because the lock ends with this call.
const char* LogTarget::LineTemplateFor(const LogRecord&) const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    return settings_.lineTemplate.c_str();
}

void LogTarget::SetLevel(std::int32_t level) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    settings_.level = level;
}

std::int32_t LogTarget::Level() const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    return settings_.level;
}

void LogTarget::SetGroupFilters(LogGroupMask included, LogGroupMask excluded) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    // Included 6 with excluded 2 is stored as 4. If nothing remains, the mask is 0, which the
    // Logger's check reads as every group that is not excluded.
    settings_.included = included & ~excluded;
    settings_.excluded = excluded;
}

LogGroupMask LogTarget::IncludedGroups() const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    return settings_.included;
}

LogGroupMask LogTarget::ExcludedGroups() const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    return settings_.excluded;
}

void LogTarget::SetLineTemplate(std::string lineTemplate) {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    settings_.lineTemplate = std::move(lineTemplate);
}

LogTargetSettings LogTarget::Settings() const {
    Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
    return settings_;
}

void LogTarget::ApplySettings(const LogTargetSettings& settings) {
    // Held across the whole change, so no message is dispatched while the target is out of the
    // list. The target is registered afterwards even if it was not before, and it moves to the end
    // of the list.
    Platform::LockGuard<Platform::RecursiveMutex> loggerGuard(Logger::Lock());
    Unregister();
    {
        Platform::LockGuard<Platform::RecursiveMutex> guard(lock_);
        settings_ = settings;
        settings_.included &= ~settings_.excluded;
    }
    Register();
}

}  // namespace Zarn::Runtime
