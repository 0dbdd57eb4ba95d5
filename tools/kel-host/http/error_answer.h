#pragma once
// The body of every failure, the host's own and the plug-in's alike:
// {"httpStatus": N, "message": "..."}.
#include <string>

#include "tools/kel-host/http/http_exchange.h"

namespace Zarn::KelHost {

OutgoingAnswer ErrorAnswer(int status, const std::string& message);

}  // namespace Zarn::KelHost
