#pragma once
// The tracing hook announces the library's main thread to event tracing when
// the shared object is loaded. The plug-in's entry file calls these from its
// constructor and destructor functions.
//
// The tracing provider library is "libkel-event-trace.so", found through the
// dynamic loader's usual search path. It exports EventRegister, EventWrite
// and EventUnregister with the signatures of trace_provider_api.h. Without
// it, or without a controller enabling the provider, nothing is written.
namespace Zarn::Runtime {

inline constexpr const char* kTracingProviderLibrary = "libkel-event-trace.so";

void TracingHookOnLoad() noexcept;
void TracingHookOnUnload() noexcept;

// Tests point the hook at another file (an absolute path); null restores
// the default name.
void SetTracingProviderLibraryForTesting(const char* path) noexcept;

}  // namespace Zarn::Runtime
