#include "tools/kel-host/services/data_store.h"

#include <windows.h>

#include <limits>

#include "tools/kel-host/windows/system_error.h"

namespace Zarn::KelHost {
namespace {

bool WriteAll(HANDLE file, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = size < std::numeric_limits<DWORD>::max()
                                ? static_cast<DWORD>(size)
                                : std::numeric_limits<DWORD>::max();
        DWORD written = 0;
        if (!WriteFile(file, data, piece, &written, nullptr) || written == 0) {
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

}  // namespace

bool WriteFileDurably(const std::string& path, const std::string& content, std::string& error) {
    const std::string temp = path + ".tmp";
    // Whatever an earlier crash left at the temporary name goes first; CREATE_NEW
    // then makes sure the file written is a new one of ours.
    DeleteFileA(temp.c_str());
    HANDLE file = CreateFileA(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot create " + temp + ": " + SystemErrorText(GetLastError());
        return false;
    }
    if (!WriteAll(file, content.data(), content.size()) || !FlushFileBuffers(file)) {
        error = "cannot write " + temp + ": " + SystemErrorText(GetLastError());
        CloseHandle(file);
        DeleteFileA(temp.c_str());
        return false;
    }
    if (!CloseHandle(file)) {
        error = "cannot write " + temp + ": " + SystemErrorText(GetLastError());
        DeleteFileA(temp.c_str());
        return false;
    }
    // Write-through: the call returns once the rename is on the disk, which
    // is what the directory fsync gives on POSIX.
    if (!MoveFileExA(temp.c_str(), path.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        error = "cannot replace " + path + ": " + SystemErrorText(GetLastError());
        DeleteFileA(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace Zarn::KelHost
