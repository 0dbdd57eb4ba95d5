#include "runtime/support/named_template.h"

#include <cstring>

namespace Zarn::Runtime {
namespace {

// Working state of one placeholder.
struct Placeholder {
    std::string name;
    std::string alternative;
    std::string conversion;
    bool typedKey = false;
    bool hidden = false;
    // Kept apart from the text: "{x?}" has an empty alternative, and a falsy argument then writes
    // nothing instead of a reference.
    bool hasAlternative = false;
    bool hasConversion = false;
};

constexpr const char* kKnownSuffixes[] = {"_bool", "_int",  "_long", "_float",
                                          "_str",  "_time", "_ip"};

// Looks only from the last underscore: "retry_int" counts as typed, while "user_id" does not and
// becomes "user_id_int" for an integer.
bool HasKnownSuffix(const std::string& name) {
    const std::size_t underscore = name.rfind('_');
    if (underscore == std::string::npos) {
        return false;
    }
    const std::string_view suffix = std::string_view(name).substr(underscore);
    for (const char* known : kKnownSuffixes) {
        if (suffix == known) {
            return true;
        }
    }
    return false;
}

const char* SuffixFor(FormatArgKind kind) {
    switch (kind) {
        case FormatArgKind::Bool:
            return "_bool";
        case FormatArgKind::Signed:
        case FormatArgKind::Unsigned:
            return "_int";
        case FormatArgKind::Float:
            return "_float";
        case FormatArgKind::String:
            return "_str";
        case FormatArgKind::None:
            break;
    }
    return "";
}

// An argument of kind None is not falsy, so it never selects the alternative text. For floats,
// -0.0 is falsy and NaN is not.
bool IsFalsy(const FormatArg& arg) {
    switch (arg.kind) {
        case FormatArgKind::Bool:
            return !arg.BoolValue();
        case FormatArgKind::Signed:
        case FormatArgKind::Unsigned:
            return arg.UnsignedValue() == 0;
        case FormatArgKind::Float:
            return arg.FloatValue() == 0.0;
        case FormatArgKind::String:
            return arg.text.empty();
        case FormatArgKind::None:
            break;
    }
    return false;
}

// The explicit conversion used when digits follow a placeholder directly:
// "%1" followed by "0" would otherwise read as "%10".
const char* ExplicitConversionFor(FormatArgKind kind) {
    switch (kind) {
        case FormatArgKind::Signed:
            return "lld";
        case FormatArgKind::Unsigned:
            return "llu";
        case FormatArgKind::Float:
            return "g";
        default:
            return "s";
    }
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void Render(Placeholder& p, std::size_t h, const FormatArg& arg, char following, std::string& out,
            FieldMap& fields) {
    if (p.typedKey && !HasKnownSuffix(p.name)) {
        p.name += SuffixFor(arg.kind);
    }
    if (p.hasAlternative && IsFalsy(arg)) {
        out += p.alternative;
        return;
    }
    if (!p.name.empty()) {
        fields.insert_or_assign(p.name, arg);
    }
    if (p.hidden) {
        while (!out.empty() && std::strchr(" \t\r\n\v\f", out.back()) != nullptr) {
            out.pop_back();
        }
        return;
    }
    out += '%';
    out += std::to_string(h);
    if (p.hasConversion && !p.conversion.empty()) {
        out += '$';
        out += p.conversion;
    } else if (IsDigit(following) || following == '$') {
        out += '$';
        out += ExplicitConversionFor(arg.kind);
    }
}

// Length of a raw printf conversion starting at t[i] == '%', and the
// argument it addresses (0 when it takes the running number).
std::size_t RawSpecLength(std::string_view t, std::size_t i, std::size_t count, std::size_t& number,
                          std::size_t& stars) {
    const std::size_t n = t.size();
    std::size_t j = i + 1;
    number = 0;
    stars = 0;
    if (j < n && t[j] >= '1' && t[j] <= '9') {
        std::size_t k = j;
        std::size_t value = 0;
        while (k < n && IsDigit(t[k])) {
            if (value < 100000000) {
                value = value * 10 + static_cast<std::size_t>(t[k] - '0');
            }
            ++k;
        }
        if (value <= count) {
            number = value;
            if (k < n && t[k] == '$') {
                j = k + 1;
            } else {
                return k - i;
            }
        }
    }
    while (j < n && std::strchr("-+ #0", t[j]) != nullptr && t[j] != '\0') {
        ++j;
    }
    auto widthLike = [&] {
        if (j < n && t[j] == '*') {
            std::size_t k = j + 1;
            while (k < n && IsDigit(t[k])) {
                ++k;
            }
            if (k > j + 1 && k < n && t[k] == '$') {
                j = k + 1;
            } else {
                ++stars;
                ++j;
            }
        } else {
            while (j < n && IsDigit(t[j])) {
                ++j;
            }
        }
    };
    widthLike();
    if (j < n && t[j] == '.') {
        ++j;
        widthLike();
    }
    if (j + 1 < n && ((t[j] == 'h' && t[j + 1] == 'h') || (t[j] == 'l' && t[j + 1] == 'l'))) {
        j += 2;
    } else if (j < n && std::strchr("hlLjtz", t[j]) != nullptr && t[j] != '\0') {
        ++j;
    }
    if (j < n) {
        ++j;
    }
    return j - i;
}

}  // namespace

std::string NamedTemplate(std::string_view t, const FormatArg* args, std::size_t count,
                          FieldMap& fields) {
    // With a count of 0, placeholders and raw conversions are still parsed but write nothing.
    if (args == nullptr) {
        count = 0;
    }
    fields.reserve(count);
    std::string out;
    out.reserve(t.size() + 8);
    std::size_t h = 1;
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n) {
        const char c = t[i];
        if (c == '{') {
            if (i + 1 < n && t[i + 1] == '{') {
                out += '{';
                i += 2;
                continue;
            }
            Placeholder p;
            ++i;
            if (i < n && t[i] == '#') {
                p.typedKey = true;
                ++i;
            }
            bool closed = false;
            while (i < n) {
                char b = t[i++];
                if (b == '}') {
                    closed = true;
                    break;
                }
                if (b == '\\') {
                    if (i >= n) {
                        break;
                    }
                    // An escaped character skips the tests below and the closing test above, so
                    // "{a\?b}" is named "a?b".
                    b = t[i++];
                } else if (b == '{') {
                    continue;
                } else if (!p.hasConversion) {
                    // After the first ':' these marks are plain text: "{t:a:b}" has the conversion
                    // "a:b".
                    if (b == '!') {
                        p.hidden = true;
                        continue;
                    }
                    if (b == '?') {
                        p.hasAlternative = true;
                        continue;
                    }
                    if (b == ':') {
                        p.hasConversion = true;
                        continue;
                    }
                }
                if (p.hasConversion) {
                    p.conversion += b;
                } else if (p.hasAlternative) {
                    p.alternative += b;
                } else {
                    p.name += b;
                }
            }
            if (!closed) {
                break;  // an unterminated placeholder is dropped
            }
            if (h <= count) {
                Render(p, h, args[h - 1], i < n ? t[i] : '\0', out, fields);
            }
            // Advances even when nothing was written, so that h stays the position of the next
            // argument.
            ++h;
            continue;
        }
        if (c == '}') {
            out += '}';
            i += (i + 1 < n && t[i + 1] == '}') ? 2 : 1;
            continue;
        }
        if (c == '%') {
            if (i + 1 < n && t[i + 1] == '%') {
                out += "%%";
                i += 2;
                continue;
            }
            std::size_t number = 0;
            std::size_t stars = 0;
            const std::size_t length = RawSpecLength(t, i, count, number, stars);
            // Stars take their arguments before the value: in "%*d" the width is argument 1 and
            // the value argument 2. With only one argument the whole conversion is dropped.
            h += stars;
            // An explicit number also moves the running one, so a placeholder after "%2" takes
            // argument 3.
            if (number != 0) {
                h = number;
            }
            if (h <= count) {
                out.append(t.substr(i, length));
            }
            ++h;
            i += length;
            continue;
        }
        out += c;
        ++i;
    }
    return out;
}

}  // namespace Zarn::Runtime
