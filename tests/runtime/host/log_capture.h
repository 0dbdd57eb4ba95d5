/*
 * Registers itself with the logger on construction, stores what Write is given under a mutex, and
 * hands out copies, so tests can read while other threads log.
 */
#pragma once
// A log target for tests: keeps every record's level, groups and text.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/support/log_target.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {

class LogCapture final : public LogTarget {
public:
    struct Line {
        std::int32_t level;
        LogGroupMask groups;
        std::string text;
    };

    // Registered for every level and group until destroyed.
    explicit LogCapture(const char* name = "LogCapture") : name_(name) {
        Logger::Acquire();
        LogTargetSettings settings;
        settings.level = 0;
        settings.lineTemplate = "#M";
        ApplySettings(settings);
    }
    ~LogCapture() override {
        // Comes first, while the object is still whole: after this the logger has no reason to
        // call Write on members being destroyed.
        Unregister();
        Logger::Release();
    }

    const char* Name() const override { return name_; }
    bool Write(const LogRecord& record) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({record.level, record.groups, record.message});
        return true;
    }
    std::vector<Line> Lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    // Kept as a bare pointer, so the caller's string must outlive the capture.
    const char* name_;
    mutable std::mutex mutex_;
    std::vector<Line> lines_;
};

}  // namespace Zarn::Runtime
