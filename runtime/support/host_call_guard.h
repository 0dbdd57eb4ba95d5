#pragma once
// One guard for every function whose address the host holds. The host's
// frames are C: an exception that reached them would end the process (or
// worse, unwind through code that cannot be unwound), so each such function
// runs its body through GuardHostCall, which catches everything and turns it
// into the function's stated failure value.
//
//   std::uint8_t Start(void* plugin, const HostConnection* c) noexcept {
//       return GuardHostCall("Start", [&] { return ...; },
//                            [](const char*) -> std::uint8_t { return 0; });
//   }
//
// `onFailure` gets the exception's text and must not throw itself; the
// failure is also written to the log, as ERROR in group DBG.
#include <exception>
#include <new>
#include <type_traits>

#include "runtime/support/logger.h"

namespace Zarn::Runtime {

inline void LogHostCallFailure(const char* operation, const char* what) noexcept {
    try {
        Log(LogLevel::Error, LogGroups::DBG, "%s failed: %s", operation, what);
    } catch (...) {
        // Nothing is left to tell it with; the caller's failure value still
        // reaches the host.
    }
}

template <typename Body, typename OnFailure>
auto GuardHostCall(const char* operation, Body&& body, OnFailure&& onFailure) noexcept
    -> std::invoke_result_t<Body&> {
    // The text of a std::exception dies with it, so that branch answers
    // inside its handler; the others have texts of their own.
    const char* what = "unknown exception";
    try {
        return body();
    } catch (const std::bad_alloc&) {
        what = "out of memory";
    } catch (const std::exception& error) {
        LogHostCallFailure(operation, error.what());
        return onFailure(error.what());
    } catch (...) {
    }
    LogHostCallFailure(operation, what);
    return onFailure(what);
}

}  // namespace Zarn::Runtime
