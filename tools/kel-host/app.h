#pragma once
// kel-host's commands: run (serve the plug-in over HTTP), describe and call.
#include "tools/kel-host/options.h"

namespace Zarn::KelHost {

// The exit status of the program.
int RunCommand(const Options& options);

}  // namespace Zarn::KelHost
