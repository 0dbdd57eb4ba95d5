/*
 * Writes time-stamped log lines to standard error and, once OpenFile has succeeded, to a file as
 * well. Write formats the stamp first and then takes the mutex, which keeps lines from different
 * threads whole and guards the change of file.
 */
#include "tools/kel-host/services/host_log.h"

#include <cerrno>
#include <chrono>
#include <cstring>

namespace Zarn::KelHost {
namespace {

#if defined(_WIN32)
constexpr const char* kAppendMode = "aN";  // N: not inherited by programs the host starts
#else
constexpr const char* kAppendMode = "ae";  // e: closed on exec
#endif

}  // namespace

HostLog::~HostLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool HostLog::OpenFile(const std::string& path, std::string& error) {
    // Opened before the old file is closed, so a failure leaves the current log in use.
    std::FILE* file = std::fopen(path.c_str(), kAppendMode);
    if (file == nullptr) {
        error = "cannot open the log file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::lock_guard lock(mutex_);
    if (file_ != nullptr) {
        std::fclose(file_);
    }
    file_ = file;
    return true;
}

const char* HostLog::LevelName(std::int32_t level) {
    switch (level) {
        case 0:
            return "OKAY";
        case 1:
            return "WARN";
        case 2:
            return "ERROR";
        case 3:
            return "ALWAYS";
        default:
            return "LEVEL?";
    }
}

void HostLog::Write(std::int32_t level, const std::string& message) {
    // UTC from the calendar arithmetic of <chrono>, which needs no
    // system-specific thread-safe gmtime.
    using namespace std::chrono;
    // Splitting at the start of the day leaves the time within it: 3,723,004 ms after midnight
    // prints as 01:02:03.004.
    const auto now = floor<milliseconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day date{day};
    const hh_mm_ss time{now - day};
    char stamp[64];
    std::snprintf(
        stamp, sizeof stamp, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
        static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
        static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
        static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
    std::lock_guard lock(mutex_);
    // Quiet silences standard error alone; the file still gets the line.
    if (!quiet_) {
        std::fprintf(stderr, "%s %-6s %s\n", stamp, LevelName(level), message.c_str());
        std::fflush(stderr);
    }
    if (file_ != nullptr) {
        // The width of 6 fits the longest level names, "ALWAYS" and "LEVEL?", so messages line up.
        std::fprintf(file_, "%s %-6s %s\n", stamp, LevelName(level), message.c_str());
        // Flushed per line, because an exit through std::_Exit, as in StopSignals, need not write
        // out buffered text.
        std::fflush(file_);
    }
}

}  // namespace Zarn::KelHost
