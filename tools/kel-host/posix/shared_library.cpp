#include "tools/kel-host/shared_library.h"

#include <dlfcn.h>

namespace Zarn::KelHost {

void* OpenSharedLibrary(const std::string& path, std::string& error) {
    int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker runs at exit; a library already unmapped by then takes the
    // roots of its own globals with it, and everything they hold looks leaked.
    flags |= RTLD_NODELETE;
#endif
    void* library = ::dlopen(path.c_str(), flags);
    if (library == nullptr) {
        const char* why = ::dlerror();
        error = why != nullptr ? why : "unknown error";
    }
    return library;
}

void* FindSharedLibrarySymbol(void* library, const char* name) {
    ::dlerror();
    return ::dlsym(library, name);
}

void CloseSharedLibrary(void* library) {
    if (library != nullptr) {
        ::dlclose(library);
    }
}

}  // namespace Zarn::KelHost
