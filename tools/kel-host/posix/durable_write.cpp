#include "tools/kel-host/services/data_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace Zarn::KelHost {
namespace {

std::string ErrnoText() {
    return std::strerror(errno);
}

bool WriteAll(int fd, const char* data, std::size_t size) {
    // write may take fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // with whatever is left.
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

// A bare file name has no parent part, so "a.json" gives "." and "/x/a.json" gives "/x".
std::string DirectoryOf(const std::string& path) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    return parent.empty() ? std::string(".") : parent.string();
}

}  // namespace

bool WriteFileDurably(const std::string& path, const std::string& content, std::string& error) {
    const std::string temp = path + ".tmp";
    // Whatever an earlier crash left at the temporary name goes first; O_EXCL then
    // makes sure the file written is a new regular file, never a FIFO or a link.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error = "cannot create " + temp + ": " + ErrnoText();
        return false;
    }
    if (!WriteAll(fd, content.data(), content.size()) || ::fsync(fd) != 0) {
        // The message is built before close and unlink, since either may change errno.
        error = "cannot write " + temp + ": " + ErrnoText();
        ::close(fd);
        ::unlink(temp.c_str());
        return false;
    }
    if (::close(fd) != 0) {
        error = "cannot write " + temp + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace " + path + ": " + ErrnoText();
        ::unlink(temp.c_str());
        return false;
    }
    const int dir = ::open(DirectoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) {
        error = "cannot open the directory of " + path + ": " + ErrnoText();
        // By now the new content is already in place under path; false here means only that the
        // rename may not survive a crash.
        return false;
    }
    const bool synced = ::fsync(dir) == 0;
    if (!synced) {
        error = "cannot flush the directory of " + path + ": " + ErrnoText();
    }
    ::close(dir);
    return synced;
}

}  // namespace Zarn::KelHost
