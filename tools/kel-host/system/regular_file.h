#pragma once
// Opening a file the host reads only when it is a regular file. The check is
// made on what was opened (fstat after an open that cannot block), so a FIFO,
// a device or a directory put where a file is expected gets a clear refusal
// instead of a read that waits for ever. One implementation per system, in
// posix/ and windows/regular_file.cpp; both hand out C runtime descriptors.
#include <string>

namespace Zarn::KelHost {

enum class FileOpen {
    Opened,
    Missing,     // nothing at the path
    NotRegular,  // a directory, FIFO, device or socket
    Failed,      // any other error
};

struct OpenedFile {
    FileOpen outcome = FileOpen::Failed;
    int fd = -1;         // open, blocking, when Opened; the caller closes it
    long long size = 0;  // in bytes, when Opened
    std::string error;   // names the path, empty when Opened
};

// Opens `path` for reading. With `followLinks` false a symbolic link is refused too.
OpenedFile OpenRegularFile(const std::string& path, bool followLinks = true);

// Reads the whole regular file at `path` into `content`.
FileOpen ReadRegularFile(const std::string& path, std::string& content, std::string& error);

// What kind of thing is at `path`, for messages ("a directory", "a FIFO", ...).
std::string DescribeFileKind(unsigned mode);

}  // namespace Zarn::KelHost
