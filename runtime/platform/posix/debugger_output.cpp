/*
 * Passes each line to one installed observer and otherwise drops it. A single mutex guards the
 * observer and its context, so a line never meets a mismatched pair.
 */
#include "runtime/platform/debugger_output.h"

#include <atomic>
#include <mutex>

namespace Zarn::Platform {
namespace {

std::mutex& ObserverLock() {
    static std::mutex lock;
    return lock;
}
DebuggerOutputObserver g_observer = nullptr;
void* g_context = nullptr;

}  // namespace

void WriteDebuggerOutput(const char* text) noexcept {
    // Held during the callback: an observer that calls either function here would lock the mutex
    // twice.
    std::lock_guard<std::mutex> guard(ObserverLock());
    if (g_observer != nullptr && text != nullptr) {
        g_observer(g_context, text);
    }
}

DebuggerOutputObserver SetDebuggerOutputObserver(DebuggerOutputObserver observer,
                                                 void* context) noexcept {
    std::lock_guard<std::mutex> guard(ObserverLock());
    DebuggerOutputObserver previous = g_observer;
    g_observer = observer;
    g_context = context;
    return previous;
}

}  // namespace Zarn::Platform
