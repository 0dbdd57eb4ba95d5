#pragma once
// One host per state directory: two would overwrite each other's settings. The
// lock is an exclusive advisory lock on STATE-DIR/kel-host.lock, held while
// the object lives and released by the system if the process dies.
// One implementation per system, in posix/ and windows/state_lock.cpp.
#include <cstdint>
#include <string>

namespace Zarn::KelHost {

class StateLock {
public:
    StateLock() = default;
    ~StateLock();
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;

    // False with a message when another host holds the directory, or the lock
    // file cannot be opened or is not a regular file.
    [[nodiscard]] bool Take(const std::string& directory, std::string& error);

private:
    std::intptr_t handle_ = -1;  // the lock file: a descriptor or a Windows handle
};

}  // namespace Zarn::KelHost
