#pragma once
// Resource events travel under family names derived from the resource path,
// so that a subscriber can follow one family without seeing every change.
#include <string>
#include <string_view>

namespace Zarn::Runtime {

// "OnJsonApiEvent" followed by the path's non-empty pieces, joined with "_",
// keeping at most 4 entries (6 under "kel-platform-config"):
// "/kel-license-agreement/v1/agreements/eula/accept" ->
// "OnJsonApiEvent_kel-license-agreement_v1_agreements".
[[nodiscard]] std::string ResourceEventName(std::string_view path);

// "*" takes every character up to the next "/" and at least one at the end
// of the path; every other pattern character must match itself.
[[nodiscard]] bool ResourcePatternMatches(std::string_view pattern, std::string_view path) noexcept;

}  // namespace Zarn::Runtime
