#pragma once
// An OpenAPI 3.0 document of everything the host serves: the plug-in's
// routes, generated from its API description, and the host's own endpoints
// (the event stream, region and locale, the data store, the assets, quit),
// with the token as the security scheme (GET /host/v1/openapi.json,
// `kel-host describe --openapi`).
#include <string>

#include "tools/kel-host/plugins/api_model.h"

namespace Zarn::KelHost {

// `serverUrl` is the host's address ("http://127.0.0.1:8080"); its port names the cookie.
std::string OpenApiDocument(const ApiModel& api, const std::string& shortName,
                            const std::string& serverUrl);

}  // namespace Zarn::KelHost
