/*
 * Turns a Windows error code into text for messages, with the number kept at the end. Code 2 on an
 * English system gives "The system cannot find the file specified (2)"; a code without a system
 * text gives "error (code)".
 */
#include "tools/kel-host/windows/system_error.h"

#include <windows.h>

namespace Zarn::KelHost {

std::string SystemErrorText(std::uint32_t code) {
    char text[512] = {};
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, text, sizeof text, nullptr);
    // System texts end in a full stop and a line break, which would split the caller's message.
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' ||
                          text[length - 1] == ' ' || text[length - 1] == '.')) {
        --length;
    }
    std::string result(text, length);
    return (result.empty() ? "error" : result) + " (" + std::to_string(code) + ")";
}

}  // namespace Zarn::KelHost
