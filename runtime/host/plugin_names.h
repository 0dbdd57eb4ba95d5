#pragma once
// A plug-in's names: the short name it is known by, the kind it is of, and
// the full name that the kind's prefix gives it.
#include <string>
#include <string_view>

namespace Zarn::Runtime {

struct PluginKind {
    std::string name;
    std::string second;  // empty for both known kinds
};

inline constexpr std::string_view kBackendKindName = "backend";
inline constexpr std::string_view kFrontendKindName = "frontend";

PluginKind BackendPluginKind();
PluginKind FrontendPluginKind();

// The prefix chosen by the kind followed by the short name: "hsp-be-" for
// exactly "backend", "hsp-fe-" for exactly "frontend", else "hsp-xx-", and
// then an error line names both texts (the plug-in still runs).
[[nodiscard]] std::string FullNameFromShortNameAndKind(std::string_view shortName,
                                                       std::string_view kindName);

struct PluginNames {
    std::string fullName;
    std::string shortName;
    std::string kindName;
    std::string kindSecond;

    static PluginNames Make(std::string_view shortName, const PluginKind& kind);
};

}  // namespace Zarn::Runtime
