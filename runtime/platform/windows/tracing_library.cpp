/*
 * Names the Windows system DLL that exports the event-tracing functions.
 */
#include "runtime/platform/tracing_library.h"

namespace Zarn::Platform {

const char* TracingProviderLibraryName() noexcept {
    return "Advapi32.dll";
}

}  // namespace Zarn::Platform
