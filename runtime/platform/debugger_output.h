#pragma once
// The debugger's output window has no counterpart on this platform. Lines
// sent to it go to a sink that is silent until someone (a test, a developer
// tool) installs an observer.
namespace Zarn::Platform {

using DebuggerOutputObserver = void (*)(void* context, const char* text);

void WriteDebuggerOutput(const char* text) noexcept;

// Installs the observer (null removes it). Returns the previous one.
DebuggerOutputObserver SetDebuggerOutputObserver(DebuggerOutputObserver observer, void* context) noexcept;

}  // namespace Zarn::Platform
