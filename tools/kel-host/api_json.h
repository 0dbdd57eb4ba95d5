#pragma once
// The plug-in's API as JSON for people and tools: the host's own description
// format (GET /host/v1/api, `kel-host describe`) and an OpenAPI 3.0 document
// generated from it (GET /host/v1/openapi.json, `kel-host describe --openapi`).
#include <string>

#include "tools/kel-host/api_model.h"

namespace Zarn::KelHost {

std::string DescribeApi(const ApiModel& api, const std::string& shortName);
std::string OpenApiDocument(const ApiModel& api, const std::string& shortName,
                            const std::string& serverUrl);

}  // namespace Zarn::KelHost
