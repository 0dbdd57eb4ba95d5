#pragma once
// An HTTP client for a kel-host that a test started: on its loopback port,
// carrying its token, without waiting for delayed acknowledgements.
#include <string>

#include <httplib.h>

#include "tests/tools/support/host_process.h"

namespace Zarn::KelHost {

httplib::Client HostClient(int port, const std::string& token);
httplib::Client HostClient(const HostProcess& host);

}  // namespace Zarn::KelHost
