#include "runtime/platform/dynamic_library.h"

#include <dlfcn.h>

namespace Zarn::Platform {

LibraryHandle OpenLibrary(const char* name) noexcept {
    return name == nullptr ? nullptr : dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

void* FindLibrarySymbol(LibraryHandle library, const char* symbol) noexcept {
    return library == nullptr ? nullptr : dlsym(library, symbol);
}

void CloseLibrary(LibraryHandle library) noexcept {
    if (library != nullptr) {
        dlclose(library);
    }
}

}  // namespace Zarn::Platform
