#pragma once
// The host's log as a log target: once the plug-in has started, every
// message goes to the host's WriteLog with its level and its bare text; the
// host decorates the line itself.
#include "runtime/abi/host_functions.h"
#include "runtime/support/log_target.h"

namespace Zarn::Runtime {

inline constexpr const char* kPluginLogTargetName = "PluginLogTarget";

class PluginLogTarget final : public LogTarget {
public:
    explicit PluginLogTarget(HostFunctions* functions) : functions_(functions) {}
    ~PluginLogTarget() override;

    const char* Name() const override;
    bool Write(const LogRecord& record) override;

private:
    HostFunctions* functions_;
};

}  // namespace Zarn::Runtime
