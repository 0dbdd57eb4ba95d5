#pragma once
// Finding the plug-in function for a request: its method and its path
// template, where "{name}" stands for one non-empty path segment and
// "{+name}" for the rest of the path.
#include <string>

#include "tools/kel-host/plugins/api_model.h"

namespace Zarn::KelHost {

// True when some path matches both templates.
bool TemplatesOverlap(const std::string& first, const std::string& second);
// True when some request (method and path) would match both routes.
bool RoutesOverlap(const FunctionModel& first, const FunctionModel& second);

bool MatchPathTemplate(const std::string& pathTemplate, const std::string& path);

// The route for `method` and `path` (without query). When several match, the
// one with the most literal segments wins, so "/a/b" beats "/a/{x}".
const FunctionModel* FindRoute(const ApiModel& api, const std::string& method,
                               const std::string& path);

}  // namespace Zarn::KelHost
