#pragma once
// The state directory holds the token: only its owner may enter it. Made when
// missing, and narrowed to its owner when it was open to others (mode 0700 on
// POSIX; on Windows a protected access list naming only the current user).
// One implementation per system.
#include <string>

#include "tools/kel-host/services/host_log.h"

namespace Zarn::KelHost {

[[nodiscard]] bool MakePrivateDirectory(const std::string& path, HostLog& log, std::string& error);

}  // namespace Zarn::KelHost
