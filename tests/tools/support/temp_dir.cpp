/*
 * The constructor creates a uniquely named directory or throws, and the destructor deletes the
 * whole tree.
 */
#include "tests/tools/support/temp_dir.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Zarn::KelHost {

TempDir::TempDir() {
    std::string pattern = "/tmp/kel-host-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    // With an error_code, remove_all reports a failed deletion there instead of throwing; an
    // exception leaving the destructor would end the program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void TempDir::Write(const std::string& relative, const std::string& content) const {
    const std::filesystem::path full = std::filesystem::path(path_) / relative;
    std::filesystem::create_directories(full.parent_path());
    std::ofstream(full, std::ios::binary) << content;
}

}  // namespace Zarn::KelHost
