#include "tools/kel-host/system/private_directory.h"

#include <filesystem>

namespace Zarn::KelHost {

bool MakePrivateDirectory(const std::string& path, HostLog& log, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code code;
    const bool created = fs::create_directories(path, code);
    if (code) {
        error = "cannot create the state directory " + path + ": " + code.message();
        return false;
    }
    const fs::file_status status = fs::status(path, code);
    if (code || !fs::is_directory(status)) {
        error = "the state directory " + path + " is not a directory";
        return false;
    }
    const fs::perms ownerOnly = fs::perms::owner_all;
    if (status.permissions() != ownerOnly) {
        fs::permissions(path, ownerOnly, fs::perm_options::replace, code);
        if (code) {
            error =
                "cannot restrict the state directory " + path + " to its owner: " + code.message();
            return false;
        }
        if (!created) {
            const fs::perms others = fs::perms::group_all | fs::perms::others_all;
            const bool wasOpen = (status.permissions() & others) != fs::perms::none;
            log.Write(1, "kel-host: the state directory " + path +
                             (wasOpen ? " was open to other users"
                                      : " did not let its owner read, write and enter it") +
                             "; it is now for its owner only (0700)");
        }
    }
    return true;
}

}  // namespace Zarn::KelHost
