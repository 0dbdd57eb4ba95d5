/*
 * Maps a level number to a fixed six-character label, checking the range before indexing the
 * table.
 */
#include "runtime/support/log_level.h"

namespace Zarn::Runtime {

const char* LogLevelName(std::int32_t level) noexcept {
    static constexpr const char* kNames[] = {"  OKAY", "  WARN", " ERROR", "ALWAYS"};
    if (level < 0 || level > 3) {
        return "??????";
    }
    return kNames[level];
}

}  // namespace Zarn::Runtime
