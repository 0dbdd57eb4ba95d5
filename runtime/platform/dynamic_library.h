#pragma once
// Loading a shared library by name at run time.
namespace Zarn::Platform {

using LibraryHandle = void*;

// Null when the library cannot be loaded.
LibraryHandle OpenLibrary(const char* name) noexcept;
// Null when the library has no such symbol.
void* FindLibrarySymbol(LibraryHandle library, const char* symbol) noexcept;
void CloseLibrary(LibraryHandle library) noexcept;

}  // namespace Zarn::Platform
