/*
 * Turns SIGINT and SIGTERM into calls of onStop_ on a thread of its own. The constructor blocks
 * both signals and starts that thread, Watch collects them, and the destructor ends the loop
 * through finished_ and joins. New threads inherit the blocked mask, so construct this before
 * starting others.
 */
#include "tools/kel-host/system/stop_signals.h"

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <optional>

namespace Zarn::KelHost {
namespace {

constexpr std::chrono::seconds kStartupGrace{5};

sigset_t StopSet() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

}  // namespace

StopSignals::StopSignals(OnStop onStop, HostLog& log) : onStop_(std::move(onStop)), log_(log) {
    const sigset_t set = StopSet();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    // A client that goes away mid-answer must not end the host.
    ::signal(SIGPIPE, SIG_IGN);
    thread_ = std::thread([this] { Watch(); });
}

StopSignals::~StopSignals() {
    // Watch sees the flag after its current wait, at most about 100 ms unless onStop_ is running.
    finished_ = true;
    thread_.join();
}

void StopSignals::Watch() {
    const sigset_t set = StopSet();
    const timespec tick{0, 100 * 1000 * 1000};
    std::optional<std::chrono::steady_clock::time_point> signalled;
    while (!finished_.load()) {
        // With the first signal at 2 s and start-up still unfinished, this holds just after 7 s.
        if (signalled && !startupDone_.load() &&
            std::chrono::steady_clock::now() - *signalled > kStartupGrace) {
            log_.Write(2,
                       "kel-host: start-up did not finish after the stop signal; leaving without "
                       "stopping the plug-in");
            // Runs no destructors or atexit handlers, so a stuck start-up cannot hold up the exit.
            std::_Exit(1);
        }
        const int sig = ::sigtimedwait(&set, nullptr, &tick);
        if (sig == SIGINT || sig == SIGTERM) {
            onStop_(sig == SIGINT ? "SIGINT" : "SIGTERM");
            // Further signals call onStop_ again but do not extend the grace period.
            if (!signalled) {
                signalled = std::chrono::steady_clock::now();
            }
        }
    }
}

}  // namespace Zarn::KelHost
