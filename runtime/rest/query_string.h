#pragma once
// The query part of a request target as name/value pairs.
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace Zarn::Runtime {

// Decoded name to decoded value.
using QueryPairs = std::map<std::string, std::string, std::less<>>;

// Splits at every "&", keeping empty pieces; each piece is name "=" value at
// its first "=", or a name alone with an empty value. Both sides are
// percent-decoded and a later name replaces the value of an earlier one.
[[nodiscard]] QueryPairs ParseQueryString(std::string_view text);

}  // namespace Zarn::Runtime
