#pragma once
// SIGINT and SIGTERM, taken on a thread of their own from the very start, so
// that a signal stops the host during start-up too: each signal asks for the
// stop, and a start-up still not done a few seconds after the first signal
// ends the process (a plug-in's Start that never returns cannot hold it).
// One implementation per system: POSIX signals, or the Windows console's
// Ctrl-C, Ctrl-Break and close events.
#include <atomic>
#include <functional>
#include <thread>

#include "tools/kel-host/services/host_log.h"

namespace Zarn::KelHost {

class StopSignals {
public:
    using OnStop = std::function<void(const char* signalName)>;

    // Blocks the signals in this thread and every thread made after it.
    StopSignals(OnStop onStop, HostLog& log);
    // Stops watching.
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    // Start-up is over (served or failed): a signal now only asks for the stop.
    void StartupDone() { startupDone_ = true; }

private:
    void Watch();

    OnStop onStop_;
    HostLog& log_;
    std::atomic<bool> startupDone_{false};
    std::atomic<bool> finished_{false};
    std::thread thread_;
};

}  // namespace Zarn::KelHost
