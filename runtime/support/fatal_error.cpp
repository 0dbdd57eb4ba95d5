#include "runtime/support/fatal_error.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "runtime/platform/process.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {
namespace {

// Keeps `size` at or below `limit`, so `limit - size` cannot wrap; once full, further Puts copy
// nothing.
struct ReportOutput {
    char* data;
    std::size_t limit;
    std::size_t size = 0;

    void Put(const char* text) { Put(text, std::strlen(text)); }
    void Put(const char* text, std::size_t length) {
        length = std::min(length, limit - size);
        std::memcpy(data + size, text, length);
        size += length;
    }
};

bool Present(const char* text) {
    return text != nullptr && text[0] != '\0';
}

}  // namespace

std::size_t FormatFatalReport(char* buffer, std::size_t capacity, const char* expression,
                              const char* description, const char* file, int line,
                              const char* function) noexcept {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    // One byte is held back for the NUL written at the end.
    ReportOutput out{buffer, capacity - 1};
    out.Put("Assertion failed!\n\n");
    if (Present(file)) {
        out.Put("File: ");
        out.Put(file);
        out.Put("\n");
    }
    if (line != 0) {
        // An int needs at most 11 characters ("-2147483648"), so to_chars cannot fail here.
        char digits[16];
        const auto result = std::to_chars(digits, digits + sizeof digits, line);
        out.Put("Line: ");
        out.Put(digits, static_cast<std::size_t>(result.ptr - digits));
        out.Put("\n\n");
    }
    if (Present(function)) {
        out.Put("Function: ");
        out.Put(function);
        out.Put("\n\n");
    }
    if (Present(expression)) {
        out.Put("Expression: ");
        out.Put(expression);
    }
    if (Present(description)) {
        // The blank line comes with this label because the expression ends without a newline.
        out.Put("\n\nDescription: ");
        out.Put(description);
    }
    buffer[out.size] = '\0';
    return out.size;
}

void FatalError(const char* expression, const char* description, const char* file, int line,
                const char* function) noexcept {
    char report[kLogMessageCapacity];
    FormatFatalReport(report, sizeof report, expression, description, file, line, function);
    // Passed through "%s", so percent signs in the report are not read as conversions.
    Log(LogLevel::Error, LogGroups::DBG, "%s", static_cast<const char*>(report));
    Platform::TerminateProcessAbnormally();
}

}  // namespace Zarn::Runtime
