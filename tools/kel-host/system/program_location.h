#pragma once
// Where the running kel-host program lives, to find the plug-in and the
// assets installed beside it.
#include <string>

namespace Zarn::KelHost {

// The folder of the program's file, without a trailing separator; "." when
// the system cannot tell.
std::string ProgramDirectory();

}  // namespace Zarn::KelHost
