#pragma once
#include <string>

namespace Zarn::Platform {

// Full path of the running program (the host's executable, not the plug-in);
// empty when the system cannot tell.
std::string MainModuleFileName();

}  // namespace Zarn::Platform
