#include <cstdio>
#include <string>
#include <vector>

#include "tools/kel-host/app.h"
#include "tools/kel-host/options.h"
#include "tools/kel-host/system/out_of_memory_guard.h"

int main(int argc, char** argv) {
    return Zarn::KelHost::RunReportingOutOfMemory([argc, argv] {
        std::vector<std::string> args(argv + 1, argv + argc);
        Zarn::KelHost::Options options;
        std::string error;
        if (!Zarn::KelHost::ParseOptions(args, options, error)) {
            std::fprintf(stderr, "kel-host: %s\n", error.c_str());
            return 2;
        }
        return Zarn::KelHost::RunCommand(options);
    });
}
