#pragma once
// Test controls of the stub tracing provider library. Tests resolve these
// by name from the loaded stub.
#include <cstdint>

#include "runtime/support/trace_provider_api.h"

extern "C" {

struct KelTraceStubEvent {
    Zarn::Runtime::Tracing::TraceGuid provider;
    Zarn::Runtime::Tracing::TraceEventDescriptor descriptor;
    std::uint32_t dataCount;
    std::uint32_t dataSizes[4];
    std::uint32_t threadId;  // first field, when it is four bytes
    char text[64];           // second field, copied with its NUL (cut to fit)
};

// Forgets every registration, event and controller session.
using KelTraceStubResetFunction = void (*)();
// Plays the controller: enables the provider now if it is registered, and
// at its registration otherwise.
using KelTraceStubEnableFunction = void (*)(const Zarn::Runtime::Tracing::TraceGuid* provider,
                                            std::uint8_t level, std::uint64_t matchAny,
                                            std::uint64_t matchAll);
using KelTraceStubDisableFunction = void (*)(const Zarn::Runtime::Tracing::TraceGuid* provider);
using KelTraceStubCountFunction = std::uint32_t (*)();
using KelTraceStubEventAtFunction = bool (*)(std::uint32_t index, KelTraceStubEvent* event);
}
