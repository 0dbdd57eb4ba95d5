#include "runtime/platform/module.h"

#include <windows.h>

namespace Zarn::Platform {

std::string MainModuleFileName() {
    // The name is cut to the buffer without a sign other than a full buffer,
    // so the buffer grows until the name fits (paths reach 32767 characters).
    std::string buffer(MAX_PATH, '\0');
    while (buffer.size() <= 32768) {
        const DWORD length =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return {};
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

}  // namespace Zarn::Platform
