#include "tools/kel-host/system/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace Zarn::KelHost {

std::string DescribeFileKind(unsigned mode) {
    // The mask drops the permission bits, so a whole st_mode can be passed: 0040755 becomes
    // 0040000, a directory.
    switch (mode & S_IFMT) {
        case S_IFDIR:
            return "a directory";
        case S_IFIFO:
            return "a FIFO";
        case S_IFCHR:
            return "a character device";
        case S_IFBLK:
            return "a block device";
        case S_IFSOCK:
            return "a socket";
        case S_IFLNK:
            return "a symbolic link";
        default:
            return "not a regular file";
    }
}

OpenedFile OpenRegularFile(const std::string& path, bool followLinks) {
    OpenedFile file;
    // O_NONBLOCK: opening a FIFO without a writer would otherwise wait for one.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    if (fd < 0) {
        // errno is saved at once, because building the strings below may change it.
        const int code = errno;
        if (code == ENOENT) {
            file.outcome = FileOpen::Missing;
            file.error = path + " does not exist";
        } else if (code == ELOOP && !followLinks) {
            file.outcome = FileOpen::NotRegular;
            file.error = path + " is a symbolic link, not a regular file";
        } else {
            file.outcome = FileOpen::Failed;
            file.error = "cannot open " + path + ": " + std::strerror(code);
        }
        return file;
    }
    struct stat info {};
    // Inspecting the open descriptor instead of the path means that the file checked is the file
    // later read, even if the name is replaced meanwhile.
    if (::fstat(fd, &info) != 0) {
        file.error = "cannot inspect " + path + ": " + std::strerror(errno);
        ::close(fd);
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.outcome = FileOpen::NotRegular;
        file.error = path + " is " + DescribeFileKind(info.st_mode) + ", not a regular file";
        ::close(fd);
        return file;
    }
    // Reads of a regular file never wait anyway; blocking mode keeps the callers simple.
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    file.outcome = FileOpen::Opened;
    file.fd = fd;
    file.size = static_cast<long long>(info.st_size);
    return file;
}

FileOpen ReadRegularFile(const std::string& path, std::string& content, std::string& error) {
    OpenedFile file = OpenRegularFile(path);
    if (file.outcome != FileOpen::Opened) {
        error = file.error;
        return file.outcome;
    }
    // content is cleared only after a successful open, so a missing file leaves it as it was; a
    // read error further on can leave part of the file in it.
    content.clear();
    char buffer[65536];
    while (true) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(file.fd);
            return FileOpen::Failed;
        }
        // Reading goes on to the end of the file without relying on file.size, which is only the
        // size at the time of opening.
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(file.fd);
    return FileOpen::Opened;
}

}  // namespace Zarn::KelHost
