#pragma once
// The tracing hook announces the library's main thread to event tracing when
// the library is loaded. The plug-in's entry file calls these from its load
// and unload functions.
//
// The tracing provider library is the system's (Platform::
// TracingProviderLibraryName: "Advapi32.dll" on Windows). It exports
// EventRegister, EventWrite and EventUnregister with the signatures of
// trace_provider_api.h. Without it, or without a controller enabling the
// provider, nothing is written.
namespace Zarn::Runtime {

void TracingHookOnLoad() noexcept;
void TracingHookOnUnload() noexcept;

// Tests point the hook at another file (an absolute path); null restores
// the default name.
void SetTracingProviderLibraryForTesting(const char* path) noexcept;

}  // namespace Zarn::Runtime
