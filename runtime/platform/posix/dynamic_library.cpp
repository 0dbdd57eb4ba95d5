/*
 * Implements run-time library loading on top of the dl functions.
 */
#include "runtime/platform/dynamic_library.h"

#include <dlfcn.h>

namespace Zarn::Platform {

LibraryHandle OpenLibrary(const char* name) noexcept {
    // RTLD_NOW resolves function references here, so an unresolved one fails the open, not a later
    // call.
    return name == nullptr ? nullptr : dlopen(name, RTLD_NOW | RTLD_LOCAL);
}

LibraryHandle OpenLibraryKeptLoaded(const char* name) noexcept {
    return name == nullptr ? nullptr : dlopen(name, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
}

void* FindLibrarySymbol(LibraryHandle library, const char* symbol) noexcept {
    return library == nullptr ? nullptr : dlsym(library, symbol);
}

void CloseLibrary(LibraryHandle library) noexcept {
    if (library != nullptr) {
        dlclose(library);
    }
}

std::string LibraryError() {
    // dlerror clears the text it returns, so a second call in a row gets the fallback.
    const char* text = dlerror();
    return text == nullptr ? std::string("the library could not be loaded") : std::string(text);
}

}  // namespace Zarn::Platform
