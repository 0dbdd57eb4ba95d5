/*
 * Turns a resource path into the name of its event family, and tests a path against a listener's
 * pattern; both work on the text alone and keep no state.
 */
#include "runtime/host/resource_event_name.h"

#include <vector>

namespace Zarn::Runtime {

std::string ResourceEventName(std::string_view path) {
    std::vector<std::string_view> entries{"OnJsonApiEvent"};
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos) {
            end = path.size();
        }
        // Empty pieces are skipped, so "/a//b/" and "a/b" give the same name.
        if (end > start) {
            entries.push_back(path.substr(start, end - start));
        }
        start = end + 1;
    }
    // The limit counts the "OnJsonApiEvent" entry too, so a path keeps its first 3 pieces, or 5
    // under "kel-platform-config".
    const std::size_t limit = entries.size() >= 2 && entries[1] == "kel-platform-config" ? 6 : 4;
    std::string name;
    for (std::size_t i = 0; i < entries.size() && i < limit; ++i) {
        if (i > 0) {
            name += '_';
        }
        name += entries[i];
    }
    return name;
}

bool ResourcePatternMatches(std::string_view pattern, std::string_view path) noexcept {
    std::size_t p = 0;
    std::size_t s = 0;
    while (p < pattern.size() && s < path.size()) {
        if (pattern[p] != '*') {
            if (pattern[p] != path[s]) {
                return false;
            }
            ++p;
            ++s;
        } else if (path[s] == '/') {
            // The star ends without taking the "/", which the next pattern character has to match.
            ++p;
        } else {
            ++s;
            if (s == path.size()) {
                ++p;
            }
        }
    }
    return p == pattern.size() && s == path.size();
}

}  // namespace Zarn::Runtime
