/*
 * Loads the tracing provider library, registers four providers and writes one event that names the
 * calling thread. TracingHookOnLoad finds the library's functions, registers each provider with
 * its own context, then checks the mask that the enable callback left there. TracingHookOnUnload
 * reverses this: unregister, reset the contexts, close the library. Both work on the same globals
 * without a lock, so calls to them must not overlap.
 */
#include "runtime/support/tracing_hook.h"

#include <cstdint>
#include <cstring>

#include "runtime/platform/dynamic_library.h"
#include "runtime/platform/thread.h"
#include "runtime/platform/tracing_library.h"
#include "runtime/support/trace_context.h"
#include "runtime/support/trace_providers.h"

namespace Zarn::Runtime {
namespace Tracing {
namespace {

constexpr TraceGuid kProviderIds[kTraceProviderCount] = {
    {0x3f6d2a71, 0x5c1e, 0x4b8a, {0x9e, 0x27, 0x41, 0xd0, 0x6a, 0x13, 0xc5, 0x88}},
    {0x8b41e0c3, 0x27da, 0x4f96, {0xa3, 0x5c, 0x0e, 0x72, 0xb9, 0x44, 0x1d, 0x6f}},
    {0xc90f5b16, 0xe3a4, 0x4d2c, {0x86, 0x0b, 0x7f, 0x19, 0x53, 0xae, 0x20, 0xd4}},
    {0x1e7ac948, 0x6b05, 0x4a31, {0xbf, 0x62, 0xd8, 0x3e, 0x07, 0x95, 0xfa, 0x1b}},
};

// Per provider, the level and keyword of each of its events. Only the
// thread-name event (second provider) is ever written.
constexpr TraceEventInfo kProvider1Events[] = {{4, 0x1}};
// Level 0 passes at whatever level the controller sets; keyword 0x1 still needs bit 0 in matchAny,
// and a matchAll of 0 or 0x1.
constexpr TraceEventInfo kProvider2Events[] = {{kThreadNameEvent.level, kThreadNameEvent.keyword}};
constexpr TraceEventInfo kProvider3Events[] = {{4, 0x1}};
constexpr TraceEventInfo kProvider4Events[] = {{4, 0x1}, {5, 0x2}};

struct Provider {
    const TraceEventInfo* events;
    std::size_t eventCount;
    TraceContext context;
};

// Entry i goes with kProviderIds[i]. The counts are written by hand and must match the arrays,
// because the callback reads that many entries.
Provider g_providers[kTraceProviderCount] = {
    {kProvider1Events, 1, {}},
    {kProvider2Events, 1, {}},
    {kProvider3Events, 1, {}},
    {kProvider4Events, 2, {}},
};

Platform::LibraryHandle g_library = nullptr;
EventUnregisterFunction g_unregister = nullptr;
// The pointer is kept, not the text, so the string must live until TracingHookOnLoad has used it.
const char* g_libraryPath = nullptr;

void WriteThreadName(EventWriteFunction write, const TraceContext& context, std::uint32_t threadId,
                     const char* name) {
    static constexpr char kNoName[] = "NULL";
    if (name == nullptr) {
        name = kNoName;
    }
    TraceEventData data[2];
    data[0].pointer = reinterpret_cast<std::uintptr_t>(&threadId);
    data[0].size = sizeof threadId;
    data[0].reserved = 0;
    data[1].pointer = reinterpret_cast<std::uintptr_t>(name);
    // The size includes the terminating zero: "Main thread" is 11 characters, so 12 bytes.
    data[1].size = static_cast<std::uint32_t>(std::strlen(name) + 1);
    data[1].reserved = 0;
    write(context.registrationHandle, &kThreadNameEvent, 2, data);
}

}  // namespace

const TraceGuid& TraceProviderId(std::size_t provider) noexcept {
    return kProviderIds[provider < kTraceProviderCount ? provider : 0];
}

}  // namespace Tracing

using namespace Tracing;

void SetTracingProviderLibraryForTesting(const char* path) noexcept {
    g_libraryPath = path;
}

void TracingHookOnLoad() noexcept {
    if (g_library == nullptr) {
        g_library = Platform::OpenLibrary(
            g_libraryPath != nullptr ? g_libraryPath : Platform::TracingProviderLibraryName());
    }
    if (g_library == nullptr) {
        return;
    }
    const auto registerFunction = reinterpret_cast<EventRegisterFunction>(
        Platform::FindLibrarySymbol(g_library, "EventRegister"));
    const auto writeFunction =
        reinterpret_cast<EventWriteFunction>(Platform::FindLibrarySymbol(g_library, "EventWrite"));
    g_unregister = reinterpret_cast<EventUnregisterFunction>(
        Platform::FindLibrarySymbol(g_library, "EventUnregister"));

    if (registerFunction != nullptr) {
        for (std::size_t i = 0; i < kTraceProviderCount; ++i) {
            Provider& provider = g_providers[i];
            // EventRegister may call the callback before it returns. Without the table set first,
            // the mask would be built from no events and the thread name would not be written.
            provider.context.events = provider.events;
            provider.context.eventCount = provider.eventCount;
            // Still registered from an earlier load; registering again would overwrite the handle
            // that unload needs.
            if (provider.context.registrationHandle != 0) {
                continue;
            }
            TraceRegistrationHandle handle = 0;
            if (registerFunction(&kProviderIds[i], &TraceEnableCallbackFunction, &provider.context,
                                 &handle) == 0) {
                provider.context.registrationHandle = handle;
            }
        }
    }
    const TraceContext& threadNames = g_providers[kThreadNameProvider].context;
    // The bit is set here only if an enable call has already come in; one that arrives after this
    // check does not cause a write.
    if (writeFunction != nullptr && threadNames.EventEnabled(0)) {
        WriteThreadName(writeFunction, threadNames, Platform::CurrentThreadId(), "Main thread");
    }
}

void TracingHookOnUnload() noexcept {
    for (Provider& provider : g_providers) {
        TraceContext& context = provider.context;
        if (context.registrationHandle != 0 && g_unregister != nullptr) {
            g_unregister(context.registrationHandle);
        }
        context.registrationHandle = 0;
        // No callback reaches an unregistered provider; forget what the
        // controller last asked for.
        TraceEnableCallbackFunction(nullptr, kTraceControlDisable, 0, 0, 0, nullptr, &context);
    }
    // The pointer leads into the library closed below, so it is dropped first and looked up again
    // at the next load.
    g_unregister = nullptr;
    if (g_library != nullptr) {
        Platform::CloseLibrary(g_library);
        g_library = nullptr;
    }
}

}  // namespace Zarn::Runtime
