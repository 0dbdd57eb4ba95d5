#pragma once
// REST function names in upper camel case, derived from a method name and a
// path ("GET", "/a/v1/items" -> "GetAV1Items"); with an empty method the same
// rule turns a plug-in's short name into its API prefix.
#include <string>
#include <string_view>

namespace Zarn::Runtime {

[[nodiscard]] std::string MakeFunctionName(std::string_view methodName, std::string_view path);

}  // namespace Zarn::Runtime
