/*
 * Copies the file's stream buffer into a string, in binary mode so that no byte is translated.
 */
#include "tests/tools/support/file_contents.h"

#include <fstream>
#include <sstream>

namespace Zarn::KelHost {

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace Zarn::KelHost
