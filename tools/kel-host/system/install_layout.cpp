/*
 * Joins text only and never looks at the disk: from /usr/bin the second assets path is
 * /usr/bin/../share/kel-host/assets, its .. left unresolved.
 */
#include "tools/kel-host/system/install_layout.h"

namespace Zarn::KelHost {

std::vector<std::string> PluginSearchPaths(const std::string& programDir,
                                           const std::string& fileName) {
    return {programDir + "/" + fileName, programDir + "/../lib/kel-host/" + fileName};
}

std::vector<std::string> AssetsSearchPaths(const std::string& programDir) {
    return {programDir + "/assets", programDir + "/../share/kel-host/assets"};
}

}  // namespace Zarn::KelHost
