#include "runtime/rest/function_name.h"

namespace Zarn::Runtime {
namespace {

// Locale-free on purpose: names must not depend on the process's locale, and
// bytes above 0x7F stay as they are.
char AsciiUpper(char c) noexcept {
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
}
char AsciiLower(char c) noexcept {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool IsWordBreak(char c) noexcept {
    return c == '!' || c == '+' || c == '-' || c == '.' || c == '/' || c == '_';
}

}  // namespace

std::string MakeFunctionName(std::string_view methodName, std::string_view path) {
    std::string source;
    source.reserve(methodName.size() + 1 + path.size());
    if (!methodName.empty()) {
        source.push_back(methodName.front());
        for (char c : methodName.substr(1)) {
            source.push_back(AsciiLower(c));
        }
        source.push_back('/');
    }
    source.append(path);

    std::string name;
    name.reserve(source.size() + 8);
    bool capitalise = true;
    for (char c : source) {
        if (IsWordBreak(c)) {
            capitalise = true;
        } else if (c == '{') {
            name.append("By");
            capitalise = true;
        } else if (c == '}') {
            // Dropped; the flag stays as the parameter name left it.
        } else if (capitalise) {
            name.push_back(AsciiUpper(c));
            capitalise = false;
        } else {
            name.push_back(c);
        }
    }
    return name;
}

}  // namespace Zarn::Runtime
