#pragma once
// Turning a record into a line with a line template:
//   #D local time "YYYY-MM-DDTHH:MM:SS.mmm"   #E executable file name
//   #G group names, lowest bit first, ";"-separated
//   #H seconds since this directive was first used, "%06d.%03d"
//   #L level name   #M message   #T thread id, eight upper-case hex digits
//   "#" and any other byte: that byte; a final "#" ends the line.
// The line always ends with exactly one line feed and fits, with the NUL,
// into `capacity` bytes (the text is cut before the line feed).
#include <cstddef>
#include <string_view>

#include "runtime/support/log_record.h"

namespace Zarn::Runtime {

class LogGroupTable;

std::size_t FormatLogLine(char* buffer, std::size_t capacity, const char* lineTemplate,
                          const LogRecord& record, std::string_view executableName,
                          const LogGroupTable& groups) noexcept;

// "%04d-%02d-%02dT%02d:%02d:%02d.%03d" of the record's time; returns the length.
std::size_t FormatLogTime(char* buffer, std::size_t capacity, const LogRecord& record) noexcept;
// "%04d-%02d-%02dT%02d-%02d-%02d": usable in file names.
std::size_t FormatLogFileTime(char* buffer, std::size_t capacity, const LogRecord& record) noexcept;

}  // namespace Zarn::Runtime
