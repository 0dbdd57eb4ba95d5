#pragma once
// The debugger's output window: on Windows OutputDebugStringA; POSIX systems
// have no counterpart, and lines sent there reach nothing. On every system an
// installed observer (a test, a developer tool) sees each line too.
namespace Zarn::Platform {

using DebuggerOutputObserver = void (*)(void* context, const char* text);

void WriteDebuggerOutput(const char* text) noexcept;

// Installs the observer (null removes it). Returns the previous one.
DebuggerOutputObserver SetDebuggerOutputObserver(DebuggerOutputObserver observer,
                                                 void* context) noexcept;

}  // namespace Zarn::Platform
