#pragma once
// Loading a shared library by name at run time.
#include <string>

namespace Zarn::Platform {

using LibraryHandle = void*;

// Null when the library cannot be loaded.
LibraryHandle OpenLibrary(const char* name) noexcept;
// As OpenLibrary, but the library stays mapped until the process ends, even
// after CloseLibrary (which still balances the open). A library whose
// runtime keeps per-module blocks (thread-local storage, an exception pool)
// is then not reported as leaking them when it is loaded again and again.
LibraryHandle OpenLibraryKeptLoaded(const char* name) noexcept;
// Null when the library has no such symbol.
void* FindLibrarySymbol(LibraryHandle library, const char* symbol) noexcept;
void CloseLibrary(LibraryHandle library) noexcept;
// The system's account of why the last open on this thread failed.
std::string LibraryError();

}  // namespace Zarn::Platform
