/*
 * Wraps loading, symbol lookup and unloading of DLLs behind plain void pointers, so callers need
 * no Windows types. The pointer from OpenSharedLibrary is the module handle that the other two
 * functions expect; symbols found through it must not be used after CloseSharedLibrary unloads the
 * library.
 */
#include "tools/kel-host/shared_library.h"

#include <windows.h>

#include "tools/kel-host/windows/system_error.h"

namespace Zarn::KelHost {

void* OpenSharedLibrary(const std::string& path, std::string& error) {
    std::string native = path;
    // LoadLibraryA wants backslashes in paths.
    for (char& c : native) {
        if (c == '/') {
            c = '\\';
        }
    }
    // A missing or broken file is an error message, not a dialog box.
    const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE library = LoadLibraryA(native.c_str());
    // Read before SetErrorMode runs, since a later system call may replace the last error. The
    // value matters only when the load failed.
    const DWORD code = GetLastError();
    // The error mode belongs to the whole process, so the earlier one is put back on success and
    // failure alike.
    SetErrorMode(previous);
    if (library == nullptr) {
        error = SystemErrorText(code);
    }
    return reinterpret_cast<void*>(library);
}

void* FindSharedLibrarySymbol(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void CloseSharedLibrary(void* library) {
    if (library != nullptr) {
        FreeLibrary(static_cast<HMODULE>(library));
    }
}

}  // namespace Zarn::KelHost
