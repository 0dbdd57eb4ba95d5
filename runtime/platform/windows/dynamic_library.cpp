#include "runtime/platform/dynamic_library.h"

#include <windows.h>

#include <string>

namespace Zarn::Platform {

LibraryHandle OpenLibrary(const char* name) noexcept {
    if (name == nullptr) {
        return nullptr;
    }
    try {
        // The loader wants backslashes in paths; callers may build them with
        // forward ones.
        std::string path(name);
        for (char& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
        // No message box for a missing or broken file: the caller sees null.
        const UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
        HMODULE module = LoadLibraryA(path.c_str());
        SetErrorMode(previous);
        return reinterpret_cast<LibraryHandle>(module);
    } catch (...) {
        return nullptr;
    }
}

void* FindLibrarySymbol(LibraryHandle library, const char* symbol) noexcept {
    if (library == nullptr || symbol == nullptr) {
        return nullptr;
    }
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void CloseLibrary(LibraryHandle library) noexcept {
    if (library != nullptr) {
        FreeLibrary(static_cast<HMODULE>(library));
    }
}

}  // namespace Zarn::Platform
