#include "tools/kel-host/host_log.h"

#include <sys/time.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace Zarn::KelHost {

HostLog::~HostLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

bool HostLog::OpenFile(const std::string& path, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "ae");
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
    timeval now{};
    ::gettimeofday(&now, nullptr);
    std::tm parts{};
    ::gmtime_r(&now.tv_sec, &parts);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                  parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                  static_cast<int>(now.tv_usec / 1000));
    std::lock_guard lock(mutex_);
    if (!quiet_) {
        std::fprintf(stderr, "%s %-6s %s\n", stamp, LevelName(level), message.c_str());
        std::fflush(stderr);
    }
    if (file_ != nullptr) {
        std::fprintf(file_, "%s %-6s %s\n", stamp, LevelName(level), message.c_str());
        std::fflush(file_);
    }
}

}  // namespace Zarn::KelHost
