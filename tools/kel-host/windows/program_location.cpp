/*
 * Finds the directory of the running executable by asking Windows for the module's path and
 * cutting it at the last separator. When the path cannot be had, the answer is ".", the current
 * directory.
 */
#include "tools/kel-host/program_location.h"

#include <windows.h>

namespace Zarn::KelHost {

std::string ProgramDirectory() {
    std::string path(MAX_PATH, '\0');
    while (true) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return ".";
        }
        // A path that does not fit is cut short and the whole buffer size comes back, so only a
        // smaller count proves the path complete.
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        // Doubling from 260 reaches 33280 on the eighth try; the test follows the call, so that
        // size is still tried before giving up.
        if (path.size() >= 32768) {
            return ".";
        }
        path.resize(path.size() * 2);
    }
    const auto separator = path.find_last_of("\\/");
    return separator == std::string::npos ? "." : path.substr(0, separator);
}

}  // namespace Zarn::KelHost
