#pragma once
// The system's text for a Windows error code, for messages to people.
#include <cstdint>
#include <string>

namespace Zarn::KelHost {

std::string SystemErrorText(std::uint32_t code);

}  // namespace Zarn::KelHost
