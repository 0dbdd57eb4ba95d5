#pragma once
// The library that offers the event-tracing functions (EventRegister,
// EventWrite, EventUnregister), loaded by name at run time.
namespace Zarn::Platform {

const char* TracingProviderLibraryName() noexcept;

}  // namespace Zarn::Platform
