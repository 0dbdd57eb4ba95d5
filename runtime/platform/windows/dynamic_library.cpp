#include "runtime/platform/dynamic_library.h"

#include <windows.h>

namespace Zarn::Platform {
namespace {

HMODULE Load(const char* name) noexcept {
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
        const DWORD error = GetLastError();
        SetErrorMode(previous);
        SetLastError(error);
        return module;
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
}

}  // namespace

LibraryHandle OpenLibrary(const char* name) noexcept {
    return Load(name);
}

LibraryHandle OpenLibraryKeptLoaded(const char* name) noexcept {
    HMODULE module = Load(name);
    if (module != nullptr) {
        // Pinning adds no reference of its own, so CloseLibrary still pairs
        // with this open; the module just never goes away.
        HMODULE pinned = nullptr;
        GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCSTR>(module), &pinned);
    }
    return module;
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

std::string LibraryError() {
    const DWORD error = GetLastError();
    char text[512] = {};
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, text, sizeof text, nullptr);
    std::string result = "error " + std::to_string(error);
    if (length > 0) {
        std::string message(text, length);
        while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
            message.pop_back();
        }
        result += ": " + message;
    }
    return result;
}

}  // namespace Zarn::Platform
