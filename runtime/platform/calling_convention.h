#pragma once
// The calling convention of the system's own exported functions and of the
// callbacks it makes. 32-bit Windows uses stdcall for them; elsewhere the C
// default is the only one.
#if defined(_WIN32) && defined(__i386__)
#define KEL_SYSTEM_CALL __attribute__((stdcall))
#else
#define KEL_SYSTEM_CALL
#endif
