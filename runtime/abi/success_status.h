#pragma once
// How a routed function tells the host the HTTP status it answers on
// success, without a field of its own in the description records: its help
// text (HostFunctionDescription offset 44) begins with "Success status: "
// and the three digits, followed by the end of the text or a line break and
// the rest of the help. A host that does not know the convention shows it
// as help, which it is.
#include <cstdint>
#include <string>
#include <string_view>

namespace Zarn::Runtime {

inline constexpr std::string_view kSuccessStatusPrefix = "Success status: ";

// "Success status: 201"; empty for a status outside 100..599.
inline std::string SuccessStatusHelp(std::uint32_t status) {
    if (status < 100 || status > 599) {
        return {};
    }
    std::string text(kSuccessStatusPrefix);
    text += static_cast<char>('0' + status / 100);
    text += static_cast<char>('0' + status / 10 % 10);
    text += static_cast<char>('0' + status % 10);
    return text;
}

// The status a help text declares, or 0 when it declares none.
inline std::uint32_t DeclaredSuccessStatus(std::string_view help) noexcept {
    if (help.substr(0, kSuccessStatusPrefix.size()) != kSuccessStatusPrefix) {
        return 0;
    }
    help.remove_prefix(kSuccessStatusPrefix.size());
    if (help.size() < 3 || (help.size() > 3 && help[3] != '\n')) {
        return 0;
    }
    std::uint32_t status = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        if (help[i] < '0' || help[i] > '9') {
            return 0;
        }
        status = status * 10 + static_cast<std::uint32_t>(help[i] - '0');
    }
    return status >= 100 && status <= 599 ? status : 0;
}

}  // namespace Zarn::Runtime
