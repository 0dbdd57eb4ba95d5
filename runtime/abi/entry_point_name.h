#pragma once
// The name of a plug-in library's entry point follows from the library's
// file name, so that a host can load any plug-in without being told:
// "hsp-be-NAME.so" or "hsp-be-NAME.dll" exports "load_NAME" with every '-'
// of NAME written as '_' (hsp-be-kel-license-agreement.dll exports
// load_kel_license_agreement). A file named otherwise gives "load_" and its
// name without folder and extension, treated the same way.
#include <string>
#include <string_view>

namespace Zarn::Runtime {

inline constexpr std::string_view kPluginFilePrefix = "hsp-be-";

inline std::string EntryPointName(std::string_view libraryPath) {
    const auto slash = libraryPath.find_last_of("/\\");
    std::string_view name =
        slash == std::string_view::npos ? libraryPath : libraryPath.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos && dot != 0) {
        name = name.substr(0, dot);
    }
    if (name.substr(0, kPluginFilePrefix.size()) == kPluginFilePrefix) {
        name.remove_prefix(kPluginFilePrefix.size());
    }
    std::string entry = "load_";
    for (const char c : name) {
        entry += c == '-' ? '_' : c;
    }
    return entry;
}

}  // namespace Zarn::Runtime
