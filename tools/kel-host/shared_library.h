#pragma once
// Opening a plug-in library with the system's loader (dlopen, LoadLibraryA).
// One implementation per system, in posix/ and windows/.
#include <string>

namespace Zarn::KelHost {

// Null on failure, with the system's reason in `error`.
void* OpenSharedLibrary(const std::string& path, std::string& error);
void* FindSharedLibrarySymbol(void* library, const char* name);
void CloseSharedLibrary(void* library);

}  // namespace Zarn::KelHost
