#include "runtime/platform/tracing_library.h"

namespace Zarn::Platform {

// There is no system tracing service here: a library of this name, found
// through the dynamic loader's search path, may stand in for one.
const char* TracingProviderLibraryName() noexcept {
    return "libkel-event-trace.so";
}

}  // namespace Zarn::Platform
