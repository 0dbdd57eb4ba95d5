/*
 * Uses XDG_STATE_HOME only if it is an absolute path, then HOME, and without either a path under
 * the working directory.
 */
#include "tools/kel-host/options.h"

#include <cstdlib>

namespace Zarn::KelHost {

std::string DefaultStateDir() {
    const char* xdg = std::getenv("XDG_STATE_HOME");
    if (xdg != nullptr && xdg[0] == '/') {
        return std::string(xdg) + "/kel-host";
    }
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr && home[0] != '\0' ? home : ".") + "/.local/state/kel-host";
}

}  // namespace Zarn::KelHost
