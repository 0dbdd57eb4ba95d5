#include "tools/kel-host/program_location.h"

#include <filesystem>

namespace Zarn::KelHost {

// Linux names the running program in /proc.
std::string ProgramDirectory() {
    std::error_code code;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", code);
    return code ? std::string(".") : self.parent_path().string();
}

}  // namespace Zarn::KelHost
