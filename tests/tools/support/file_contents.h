#pragma once
// A whole file as bytes; empty when it cannot be read.
#include <string>

namespace Zarn::KelHost {

std::string ReadFile(const std::string& path);

}  // namespace Zarn::KelHost
