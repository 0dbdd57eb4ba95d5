#pragma once
// The plug-in's API in the host's own JSON description format, for people and
// tools (GET /host/v1/api, `kel-host describe`).
#include <string>

#include "tools/kel-host/plugins/api_model.h"

namespace Zarn::KelHost {

std::string DescribeApi(const ApiModel& api, const std::string& shortName);

}  // namespace Zarn::KelHost
