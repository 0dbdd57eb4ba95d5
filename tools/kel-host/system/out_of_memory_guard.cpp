#include "tools/kel-host/system/out_of_memory_guard.h"

#include <cstdio>
#include <new>

namespace Zarn::KelHost {

int RunReportingOutOfMemory(const std::function<int()>& program) {
    try {
        return program();
    } catch (const std::bad_alloc&) {
        // Nothing here may allocate: a fixed text to an unbuffered stream.
        std::fputs("kel-host: out of memory; stopping\n", stderr);
        return kOutOfMemoryStatus;
    }
}

}  // namespace Zarn::KelHost
