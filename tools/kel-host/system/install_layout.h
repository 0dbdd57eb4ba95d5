#pragma once
// Where kel-host looks for its plug-in and assets when the command line names
// neither: beside the program first (an unpacked archive), then where a
// package puts them around its bin folder (bin/kel-host, lib/kel-host/,
// share/kel-host/assets/, as in /usr).
#include <string>
#include <vector>

namespace Zarn::KelHost {

// The paths of the plug-in file `fileName`, in the order they are tried.
std::vector<std::string> PluginSearchPaths(const std::string& programDir,
                                           const std::string& fileName);

// The paths of the assets folder, in the order they are tried.
std::vector<std::string> AssetsSearchPaths(const std::string& programDir);

}  // namespace Zarn::KelHost
