#pragma once
// Marks a function as exported from the shared library or DLL it is linked
// into. Everything else stays internal: ELF builds use hidden visibility,
// and a PE file exports only what is marked once one symbol is.
#if defined(_WIN32)
#define KEL_EXPORT __declspec(dllexport)
#else
#define KEL_EXPORT __attribute__((visibility("default")))
#endif
