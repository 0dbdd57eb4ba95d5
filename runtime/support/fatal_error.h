#pragma once
// The fatal-error report: for conditions the library cannot survive. Every
// caller passes an error code as the expression ("ALE-EECF0606").
#include <cstddef>
#include <string>

namespace Zarn::Runtime {

// Writes the report as one ERROR record in group DBG (template "%s") and
// ends the process at once and abnormally. Absent texts may be null or
// empty; an absent line is 0.
[[noreturn]] void FatalError(const char* expression, const char* description = nullptr,
                             const char* file = nullptr, int line = 0,
                             const char* function = nullptr) noexcept;

// The report text, without allocating (cut to capacity - 1 bytes, NUL-terminated).
std::size_t FormatFatalReport(char* buffer, std::size_t capacity, const char* expression,
                              const char* description, const char* file, int line,
                              const char* function) noexcept;

}  // namespace Zarn::Runtime
