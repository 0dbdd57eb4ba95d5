/*
 * Holds the lock through an open file handle: Take opens the file and locks it, and the destructor
 * closes it.
 */
#include "tools/kel-host/system/state_lock.h"

#include <windows.h>

#include "tools/kel-host/windows/system_error.h"

namespace Zarn::KelHost {

bool StateLock::Take(const std::string& directory, std::string& error) {
    const std::string path = directory + "/kel-host.lock";
    HANDLE file =
        CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        error = "cannot open " + path + ": " + SystemErrorText(GetLastError());
        return false;
    }
    // Kept before locking, so that the destructor closes the handle even when the lock is refused.
    handle_ = reinterpret_cast<std::intptr_t>(file);
    OVERLAPPED whole{};
    // The file is opened shared, so a second host gets this far and is turned away here, at once
    // instead of waiting.
    if (!LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                    MAXDWORD, &whole)) {
        error = "another kel-host is using the state directory " + directory;
        return false;
    }
    return true;
}

StateLock::~StateLock() {
    if (handle_ != -1) {
        // Closing the handle releases the lock.
        CloseHandle(reinterpret_cast<HANDLE>(handle_));
    }
}

}  // namespace Zarn::KelHost
