#include "tools/kel-host/system/stop_signals.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace Zarn::KelHost {
namespace {

constexpr std::chrono::seconds kStartupGrace{5};

// The console calls its handler on a thread of its own; the handler only
// records what arrived, and the watching thread acts on it.
std::atomic<const char*> g_request{nullptr};
HANDLE g_arrived = nullptr;

BOOL WINAPI OnConsoleControl(DWORD event) {
    const char* name = nullptr;
    switch (event) {
        case CTRL_C_EVENT:
            name = "Ctrl-C";
            break;
        case CTRL_BREAK_EVENT:
            name = "Ctrl-Break";
            break;
        case CTRL_CLOSE_EVENT:
            name = "console closed";
            break;
        default:
            return FALSE;  // log-off and shut-down: the system's default
    }
    g_request.store(name);
    SetEvent(g_arrived);
    return TRUE;
}

}  // namespace

// Windows has no SIGPIPE: a write to a closed socket fails with an error.
StopSignals::StopSignals(OnStop onStop, HostLog& log) : onStop_(std::move(onStop)), log_(log) {
    if (g_arrived == nullptr) {
        g_arrived = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    }
    SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    thread_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
    finished_ = true;
    thread_.join();
    SetConsoleCtrlHandler(&OnConsoleControl, FALSE);
}

void StopSignals::Watch() {
    std::optional<std::chrono::steady_clock::time_point> signalled;
    while (!finished_.load()) {
        if (signalled && !startupDone_.load() &&
            std::chrono::steady_clock::now() - *signalled > kStartupGrace) {
            log_.Write(2,
                       "kel-host: start-up did not finish after the stop signal; leaving without "
                       "stopping the plug-in");
            std::_Exit(1);
        }
        if (g_arrived != nullptr && WaitForSingleObject(g_arrived, 100) == WAIT_OBJECT_0) {
            const char* name = g_request.load();
            onStop_(name != nullptr ? name : "Ctrl-C");
            if (!signalled) {
                signalled = std::chrono::steady_clock::now();
            }
        } else if (g_arrived == nullptr) {
            Sleep(100);
        }
    }
}

}  // namespace Zarn::KelHost
