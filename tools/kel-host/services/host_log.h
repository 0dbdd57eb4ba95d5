#pragma once
// The host's log: one line per message on standard error, and in a file when asked.
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace Zarn::KelHost {

class HostLog {
public:
    HostLog() = default;
    ~HostLog();
    HostLog(const HostLog&) = delete;
    HostLog& operator=(const HostLog&) = delete;

    [[nodiscard]] bool OpenFile(const std::string& path, std::string& error);
    void SetQuiet(bool quiet) { quiet_ = quiet; }

    // Levels as the plug-in sends them: 0 OKAY, 1 WARN, 2 ERROR, 3 ALWAYS.
    void Write(std::int32_t level, const std::string& message);

    static const char* LevelName(std::int32_t level);

private:
    std::mutex mutex_;
    std::FILE* file_ = nullptr;
    bool quiet_ = false;
};

}  // namespace Zarn::KelHost
