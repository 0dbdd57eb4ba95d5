#include "runtime/host/plugin_log_target.h"

namespace Zarn::Runtime {

PluginLogTarget::~PluginLogTarget() {
    Unregister();
}

const char* PluginLogTarget::Name() const {
    return kPluginLogTargetName;
}

bool PluginLogTarget::Write(const LogRecord& record) {
    // A failure of the host's log has nowhere to go.
    if (functions_ != nullptr && functions_->WriteLog != nullptr) {
        (void)functions_->WriteLog(functions_, record.level,
                                   record.message == nullptr ? "" : record.message);
    }
    return true;
}

}  // namespace Zarn::Runtime
