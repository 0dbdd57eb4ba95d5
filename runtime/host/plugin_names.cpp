/*
 * Builds a plug-in's names from its short name and its kind: the kind's name alone picks the
 * prefix, and a kind it does not know still gets a full name, plus an error line.
 */
#include "runtime/host/plugin_names.h"

#include "runtime/support/format_text.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {

PluginKind BackendPluginKind() {
    return {std::string(kBackendKindName), {}};
}

PluginKind FrontendPluginKind() {
    return {std::string(kFrontendKindName), {}};
}

std::string FullNameFromShortNameAndKind(std::string_view shortName, std::string_view kindName) {
    std::string prefix;
    if (kindName == kBackendKindName) {
        prefix = "hsp-be-";
    } else if (kindName == kFrontendKindName) {
        prefix = "hsp-fe-";
    } else {
        prefix = "hsp-xx-";
        const std::string error = FormatText(
            "GetFullNameFromShortNameAndType(\"%1\", \"%2\") called with an unknown type",
            shortName, kindName);
        Log(LogLevel::Error, LogGroups::DBG, "            Plugin Manager| %s", error);
    }
    return prefix + std::string(shortName);
}

PluginNames PluginNames::Make(std::string_view shortName, const PluginKind& kind) {
    // The order matters: all four members are strings, so swapped values would still compile. The
    // kind's second text is carried along but has no part in the full name.
    return {FullNameFromShortNameAndKind(shortName, kind.name), std::string(shortName), kind.name,
            kind.second};
}

}  // namespace Zarn::Runtime
