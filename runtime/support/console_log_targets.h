#pragma once
// The built-in targets: standard error, standard output and the debugger
// output sink of the platform layer. Each formats its line into a 4096-byte
// buffer and writes it under its own lock.
#include "runtime/support/log_target.h"

namespace Zarn::Runtime {

class BaseConsoleLogTarget : public LogTarget {
public:
    const char* Name() const override;
    virtual void Flush() = 0;

protected:
    // Formats the record's line with this target's template into `line`
    // (kLogMessageCapacity bytes); call with the target's lock held.
    std::size_t FormatLineLocked(const LogRecord& record, char* line) const;
};

class StdErrLogTarget final : public BaseConsoleLogTarget {
public:
    ~StdErrLogTarget() override;
    const char* Name() const override;
    bool Write(const LogRecord& record) override;
    void Flush() override;
};

class StdOutLogTarget final : public BaseConsoleLogTarget {
public:
    ~StdOutLogTarget() override;
    const char* Name() const override;
    bool Write(const LogRecord& record) override;
    void Flush() override;

    void SetAutoFlush(bool autoFlush);
    bool AutoFlush() const;

private:
    bool autoFlush_ = false;
};

class DebuggerConsoleLogTarget final : public BaseConsoleLogTarget {
public:
    ~DebuggerConsoleLogTarget() override;
    const char* Name() const override;
    bool Write(const LogRecord& record) override;
    void Flush() override;
};

}  // namespace Zarn::Runtime
