#include "tools/kel-host/options.h"

#include <cstdlib>

namespace Zarn::KelHost {

// The per-user, per-machine application data folder, where programs keep
// state that does not roam with the user's profile.
std::string DefaultStateDir() {
    const char* local = std::getenv("LOCALAPPDATA");
    if (local != nullptr && local[0] != '\0') {
        return std::string(local) + "\\kel-host";
    }
    return ".\\kel-host";
}

}  // namespace Zarn::KelHost
