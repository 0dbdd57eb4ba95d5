/*
 * Opens a path through the C runtime, then asks the open descriptor what kind of file it got.
 * OpenRegularFile hands the descriptor over only with the outcome Opened, and its refusals after
 * the open close it first. ReadRegularFile builds on that, following links, and closes the
 * descriptor before it returns.
 */
#include "tools/kel-host/system/regular_file.h"

#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace Zarn::KelHost {

std::string DescribeFileKind(unsigned mode) {
    switch (mode & _S_IFMT) {
        case _S_IFDIR:
            return "a directory";
        case _S_IFIFO:
            return "a pipe";
        case _S_IFCHR:
            return "a character device";
        default:
            return "not a regular file";
    }
}

OpenedFile OpenRegularFile(const std::string& path, bool followLinks) {
    OpenedFile file;
    if (!followLinks) {
        // Every reparse point counts as a link here. A path whose attributes cannot be read goes
        // on to the open below, which tells a missing file from other errors.
        const DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            file.outcome = FileOpen::NotRegular;
            file.error = path + " is a symbolic link, not a regular file";
            return file;
        }
    }
    // Binary: the C runtime would otherwise turn line ends and stop at a Ctrl-Z.
    const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) {
        // Saved at once, because the calls that follow may change errno.
        const int code = errno;
        if (code == ENOENT) {
            file.outcome = FileOpen::Missing;
            file.error = path + " does not exist";
        } else if (const DWORD attributes = GetFileAttributesA(path.c_str());
                   code == EACCES && attributes != INVALID_FILE_ATTRIBUTES &&
                   (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            // Windows refuses to open a directory as a file.
            file.outcome = FileOpen::NotRegular;
            file.error = path + " is a directory, not a regular file";
        } else {
            file.outcome = FileOpen::Failed;
            file.error = "cannot open " + path + ": " + std::strerror(code);
        }
        return file;
    }
    struct _stat64 info {};
    if (::_fstat64(fd, &info) != 0) {
        // The outcome is still Failed, its default.
        file.error = "cannot inspect " + path + ": " + std::strerror(errno);
        ::_close(fd);
        return file;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        file.outcome = FileOpen::NotRegular;
        file.error = path + " is " + DescribeFileKind(info.st_mode) + ", not a regular file";
        ::_close(fd);
        return file;
    }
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
    // Cleared only after a successful open: when the open fails the caller's text stays as it was,
    // while a failed read leaves the part read so far.
    content.clear();
    char buffer[65536];
    while (true) {
        // Reads until nothing more comes instead of relying on file.size, so a file that changes
        // length meanwhile is still read to its end.
        const int got = ::_read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::_close(file.fd);
            return FileOpen::Failed;
        }
        if (got == 0) {
            break;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::_close(file.fd);
    return FileOpen::Opened;
}

}  // namespace Zarn::KelHost
