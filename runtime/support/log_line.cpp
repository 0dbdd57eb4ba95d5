#include "runtime/support/log_line.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "runtime/platform/performance_counter.h"
#include "runtime/platform/thread.h"
#include "runtime/support/log_group_table.h"

namespace Zarn::Runtime {
namespace {

// Keeps size <= limit, so limit - size cannot wrap around. Text that does not fit is cut, not
// rejected.
struct LineOutput {
    char* data;
    std::size_t limit;  // bytes available for the text itself
    std::size_t size = 0;

    void Put(const char* bytes, std::size_t length) {
        if (length > limit - size) {
            length = limit - size;
        }
        std::memcpy(data + size, bytes, length);
        size += length;
    }
    void Put(std::string_view text) { Put(text.data(), text.size()); }
};

// snprintf returns the length it wanted to write, or a negative number on failure. A wanted length
// of 30 with a capacity of 24 therefore becomes 23, the bytes stored before the NUL.
std::size_t Clamp(int length, std::size_t capacity) {
    if (length < 0 || capacity == 0) {
        return 0;
    }
    return static_cast<std::size_t>(length) < capacity ? static_cast<std::size_t>(length)
                                                       : capacity - 1;
}

// Seconds since the first line that asked for them.
std::size_t FormatElapsed(char* buffer, std::size_t capacity) {
    static std::atomic<std::uint64_t> start{0};
    const std::uint64_t now = Platform::PerformanceCounter();
    std::uint64_t expected = 0;
    if (start.compare_exchange_strong(expected, now)) {
        expected = now;
    }
    const float seconds =
        static_cast<float>(now - expected) / static_cast<float>(Platform::PerformanceFrequency());
    const int whole = static_cast<int>(seconds);
    const int milliseconds = static_cast<int>((seconds - static_cast<float>(whole)) * 1000.0f);
    return Clamp(std::snprintf(buffer, capacity, "%06d.%03d", whole, milliseconds), capacity);
}

}  // namespace

std::size_t FormatLogTime(char* buffer, std::size_t capacity, const LogRecord& r) noexcept {
    return Clamp(
        std::snprintf(buffer, capacity, "%04d-%02d-%02dT%02d:%02d:%02d.%03d",
                      static_cast<int>(r.year), static_cast<int>(r.month), static_cast<int>(r.day),
                      static_cast<int>(r.hour), static_cast<int>(r.minute),
                      static_cast<int>(r.second), static_cast<int>(r.millisecond)),
        capacity);
}

std::size_t FormatLogFileTime(char* buffer, std::size_t capacity, const LogRecord& r) noexcept {
    return Clamp(
        std::snprintf(buffer, capacity, "%04d-%02d-%02dT%02d-%02d-%02d", static_cast<int>(r.year),
                      static_cast<int>(r.month), static_cast<int>(r.day), static_cast<int>(r.hour),
                      static_cast<int>(r.minute), static_cast<int>(r.second)),
        capacity);
}

std::size_t FormatLogLine(char* buffer, std::size_t capacity, const char* lineTemplate,
                          const LogRecord& record, std::string_view executableName,
                          const LogGroupTable& groups) noexcept {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    // One byte holds only the NUL; without this exit, capacity - 2 below would wrap to a huge
    // limit.
    if (capacity == 1) {
        buffer[0] = '\0';
        return 0;
    }
    // Room is kept for the final line feed and the NUL.
    LineOutput out{buffer, capacity - 2};
    const char* t = lineTemplate == nullptr ? "" : lineTemplate;
    char scratch[64 * 4 + 1];
    for (; *t != '\0' && out.size < out.limit; ++t) {
        if (*t != '#') {
            // Stops on the last byte of the run, because the outer loop's ++t then moves on to the
            // '#' or the NUL. For "ab#M" t ends on 'b' and 1 + 1 bytes are copied.
            const char* run = t;
            while (t[1] != '\0' && t[1] != '#') {
                ++t;
            }
            out.Put(run, static_cast<std::size_t>(t - run) + 1);
            continue;
        }
        const char directive = *++t;
        // Leaving here keeps the loop's ++t from stepping past the NUL.
        if (directive == '\0') {
            break;
        }
        switch (directive) {
            case 'D':
                out.Put(scratch, FormatLogTime(scratch, sizeof scratch, record));
                break;
            case 'E':
                out.Put(executableName);
                break;
            case 'G':
                out.Put(scratch, groups.Describe(record.groups, scratch, sizeof scratch));
                break;
            case 'H':
                out.Put(scratch, FormatElapsed(scratch, sizeof scratch));
                break;
            case 'L':
                out.Put(LogLevelName(record.level));
                break;
            case 'M':
                out.Put(record.message == nullptr ? "" : record.message);
                break;
            case 'T':
                out.Put(scratch, Clamp(std::snprintf(scratch, sizeof scratch, "%08X",
                                                     Platform::CurrentThreadId()),
                                       sizeof scratch));
                break;
            default:
                out.Put(&directive, 1);
                break;
        }
    }
    // A message that brings its own line feed at the end gets no second one. Size is at most
    // capacity - 2 here, so the line feed and the NUL still fit.
    if (out.size == 0 || buffer[out.size - 1] != '\n') {
        buffer[out.size++] = '\n';
    }
    buffer[out.size] = '\0';
    return out.size;
}

}  // namespace Zarn::Runtime
