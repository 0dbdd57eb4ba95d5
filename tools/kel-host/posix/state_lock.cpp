/*
 * Reserves a state directory for one process through an exclusive flock on a file inside it, held
 * until the StateLock is destroyed.
 */
#include "tools/kel-host/system/state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tools/kel-host/system/regular_file.h"

namespace Zarn::KelHost {

bool StateLock::Take(const std::string& directory, std::string& error) {
    const std::string path = directory + "/kel-host.lock";
    // O_CLOEXEC keeps started programs from inheriting the descriptor and, with it, the lock.
    const int fd =
        ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    // Stored before the checks below, so that the destructor closes the descriptor on their
    // failing paths too.
    handle_ = fd;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        error = "the lock file " + path + " is " + DescribeFileKind(info.st_mode) +
                ", not a regular file";
        return false;
    }
    // LOCK_NB fails at once instead of waiting. The kernel drops the lock with the descriptor, so
    // a leftover file does not block the next start.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        error = "another kel-host is using the state directory " + directory;
        return false;
    }
    return true;
}

StateLock::~StateLock() {
    if (handle_ >= 0) {
        ::close(static_cast<int>(handle_));
    }
}

}  // namespace Zarn::KelHost
