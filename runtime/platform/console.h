#pragma once
#include <cstddef>

namespace Zarn::Platform {

// Unbuffered writes of whole byte ranges; short writes are retried.
void WriteStandardError(const char* bytes, std::size_t length) noexcept;
void WriteStandardOutput(const char* bytes, std::size_t length) noexcept;
// Kept for targets that promise to flush after every line.
void FlushStandardOutput() noexcept;

}  // namespace Zarn::Platform
