/*
 * Cuts the file name off the main module's path.
 */
#include "tools/kel-host/system/program_location.h"

#include <filesystem>

#include "runtime/platform/module.h"

namespace Zarn::KelHost {

std::string ProgramDirectory() {
    const std::string program = Platform::MainModuleFileName();
    if (program.empty()) {
        return ".";
    }
    const std::string folder = std::filesystem::path(program).parent_path().string();
    // A bare file name has an empty parent; "." keeps "/assets" from being joined to nothing.
    return folder.empty() ? "." : folder;
}

}  // namespace Zarn::KelHost
