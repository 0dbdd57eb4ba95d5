#include "runtime/support/format_text.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/support/named_template.h"

namespace Zarn::Runtime {
namespace FormatDetail {

// A bool becomes a word here, so it prints as text whatever letter the template uses. A None
// argument prints as empty text but still takes up its position.
FormatValue ArgValue(const FormatArg& arg) {
    switch (arg.kind) {
        case FormatArgKind::Bool:
            return arg.BoolValue() ? TextValue("true", 4) : TextValue("false", 5);
        case FormatArgKind::Signed:
            return SignedValue(arg.SignedValue(), true);
        case FormatArgKind::Unsigned:
            return UnsignedValue(arg.UnsignedValue(), true);
        case FormatArgKind::Float: {
            FormatValue v;
            v.type = ValueType::Double;
            v.d = arg.FloatValue();
            return v;
        }
        case FormatArgKind::String:
            return TextValue(arg.text.data(), arg.text.size());
        case FormatArgKind::None:
            break;
    }
    return TextValue("", 0);
}

namespace {

// Longest conversion conversion the formatter rebuilds; a longer one ends
// the text.
constexpr std::size_t kMaxSpecLength = 59;

struct TypeRules {
    const char* letters;  // first = default
    bool wide;            // default length modifier is "ll"
    bool integer;         // readable as an integer for "*"
};

// A letter that the type does not list is replaced by the first one: "%s" with an Int32 prints
// like "%d", and "%d" with a Double like "%g". This keeps the C formatter from reading an argument
// as the wrong type.
TypeRules RulesFor(ValueType type) {
    switch (type) {
        case ValueType::Int32:
            return {"dciouxX", false, true};
        case ValueType::UInt32:
            return {"ucdioxX", false, true};
        case ValueType::Char:
            return {"cdiouxX", false, true};
        case ValueType::Int64:
            return {"dciouxX", true, true};
        case ValueType::UInt64:
            return {"ucdioxX", true, true};
        case ValueType::Double:
            return {"gaefGAEF", false, false};
        case ValueType::Text:
        case ValueType::Custom:
            break;
    }
    return {"s", false, false};
}

long long IntegerOf(const FormatValue& v) {
    switch (v.type) {
        case ValueType::Int32:
        case ValueType::Char:
            return v.i32;
        case ValueType::UInt32:
            return v.u32;
        case ValueType::Int64:
            return v.i64;
        case ValueType::UInt64:
            return v.u64 > static_cast<std::uint64_t>(LLONG_MAX) ? LLONG_MAX
                                                                 : static_cast<long long>(v.u64);
        default:
            return 0;
    }
}

// The output buffer; `limit` leaves room for the terminating NUL.
struct Output {
    char* data;
    std::size_t limit;
    std::size_t size = 0;
    // Ends the main loop. Set when text was cut, and also when a non-empty Put ends exactly at the
    // limit.
    bool full = false;

    std::size_t Space() const { return limit - size; }
    void Put(const char* bytes, std::size_t length) {
        if (length > Space()) {
            length = Space();
            full = true;
        }
        std::memcpy(data + size, bytes, length);
        size += length;
        if (size == limit && length > 0) {
            full = true;
        }
    }
    // Filling the space exactly does not set `full`; the next non-empty Put does.
    void Pad(char byte, std::size_t count) {
        if (count > Space()) {
            count = Space();
            full = true;
        }
        std::memset(data + size, byte, count);
        size += count;
    }
};

enum class Modifier : std::uint8_t { None, hh, h, l, ll, L, j, t, z };

struct Conv {
    char flags[6] = {};  // each of "-+ #0" at most once
    std::size_t flagCount = 0;
    bool hasWidth = false;
    long long width = 0;
    bool hasPrecision = false;
    long long precision = 0;
    Modifier modifier = Modifier::None;
    char letter = 0;  // 0: none given
    bool leftAlign = false;

    void AddFlag(char flag) {
        if (flag == '-') {
            leftAlign = true;
        }
        // Dropping repeats bounds the list at five flags, however many the template has. The array
        // and the format buffers of BuildFormat's callers rely on that.
        if (std::memchr(flags, flag, flagCount) == nullptr) {
            flags[flagCount++] = flag;
        }
    }
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Reads a run of digits, saturating far above any useful width.
long long ReadNumber(std::string_view t, std::size_t& i) {
    long long value = 0;
    while (i < t.size() && IsDigit(t[i])) {
        // Growth stops once the value reaches 2^40, so it stays below about 1.1e13 and cannot
        // overflow. The remaining digits are still skipped, so parsing resumes behind the whole
        // number.
        if (value < (1LL << 40)) {
            value = value * 10 + (t[i] - '0');
        }
        ++i;
    }
    return value;
}

// snprintf into the remaining space; a text that does not fit is cut and
// fills the buffer. Returns false when the C formatter reports an error.
template <typename... Values>
bool PrintInto(Output& out, const char* fmt, Values... values) {
    // `limit` leaves out the NUL's byte, so snprintf may be given one byte more than Space(). With
    // 3 bytes left and the text "12345" it stores "123" and returns 5; size then grows by 3 and
    // the buffer counts as full.
    const std::size_t space = out.Space();
    const int written = std::snprintf(out.data + out.size, space + 1, fmt, values...);
    if (written < 0) {
        return false;
    }
    if (static_cast<std::size_t>(written) > space) {
        out.size += space;
        out.full = true;
    } else {
        out.size += static_cast<std::size_t>(written);
        if (out.size == out.limit && written > 0) {
            out.full = true;
        }
    }
    return true;
}

// Widths and precisions are compared in 64 bits: on a 32-bit build a size_t
// would wrap the largest of them into a small one.
void PutText(Output& out, const Conv& conv, const char* text, std::size_t length) {
    // Precision cuts the text first, then the width pads what is left: "%6.3s" with "abcdef" gives
    // three spaces and "abc". Padding is made of spaces even with the "0" flag.
    std::uint64_t shown = length;
    if (conv.hasPrecision && static_cast<std::uint64_t>(conv.precision) < shown) {
        shown = static_cast<std::uint64_t>(conv.precision);
    }
    const std::uint64_t width = conv.hasWidth ? static_cast<std::uint64_t>(conv.width) : 0;
    const std::uint64_t padding = width > shown ? width - shown : 0;
    const std::size_t visiblePadding =
        static_cast<std::size_t>(std::min<std::uint64_t>(padding, out.Space()));
    if (!conv.leftAlign) {
        out.Pad(' ', visiblePadding);
    }
    // `shown` is at most `length`, so the narrowing loses nothing. Put and the padding after it
    // cut again to the space that is left by then.
    out.Put(text, static_cast<std::size_t>(shown));
    if (conv.leftAlign) {
        out.Pad(' ', visiblePadding);
    }
}

// Widths and precisions beyond the buffer cannot change the visible text of
// a number, only the time the C formatter spends on padding it never shows.
// Both are cut so that whichever of the two was larger stays larger by the
// same amount up to `bound`: cutting them independently could turn a number
// padded with zeros into one padded with spaces. `bound` must exceed the
// space left by the longest exact decimal expansion of a double (1074
// fractional digits, 309 integral ones), so a cut precision never rounds
// differently within the buffer.
void BoundNumberWidths(Conv& conv, long long bound) {
    const long long precision = conv.hasPrecision ? conv.precision : 0;
    if (conv.hasWidth) {
        if (conv.width > precision) {
            // With bound 5000, width 100000 and precision 99990 become 5010 and 5000, so the
            // difference of 10 survives. Without a precision this is simply the width cut to the
            // bound.
            conv.width = std::min(precision, bound) + std::min(conv.width - precision, bound);
        } else {
            conv.width = std::min(conv.width, bound);
        }
    }
    conv.precision = std::min(conv.precision, bound);
}

bool IsSignedLetter(char letter) {
    return letter == 'd' || letter == 'i';
}

// Builds "%<flags>[*][.*]<modifier><letter>" for the C formatter.
void BuildFormat(char* fmt, const Conv& conv, const char* modifier, char letter) {
    // The callers' 16 bytes are enough: "%", five flags, "*", ".*", a modifier of two letters, the
    // letter and the NUL make 13.
    std::size_t n = 0;
    fmt[n++] = '%';
    for (std::size_t f = 0; f < conv.flagCount; ++f) {
        fmt[n++] = conv.flags[f];
    }
    if (conv.hasWidth) {
        fmt[n++] = '*';
    }
    if (conv.hasPrecision) {
        fmt[n++] = '.';
        fmt[n++] = '*';
    }
    for (; *modifier != '\0'; ++modifier) {
        fmt[n++] = *modifier;
    }
    fmt[n++] = letter;
    fmt[n] = '\0';
}

// Passes width, precision and value in the order of the stars that BuildFormat wrote. Both look at
// hasWidth and hasPrecision, so neither flag may change between the two calls.
template <typename T>
bool PrintValue(Output& out, const Conv& conv, const char* fmt, T value) {
    // A "*" in a C format reads an int, so the 64-bit fields are narrowed here, after
    // BoundNumberWidths has cut them to the scale of the buffer.
    const int width = static_cast<int>(conv.width);
    const int precision = static_cast<int>(conv.precision);
    if (conv.hasWidth && conv.hasPrecision) {
        return PrintInto(out, fmt, width, precision, value);
    }
    if (conv.hasWidth) {
        return PrintInto(out, fmt, width, value);
    }
    if (conv.hasPrecision) {
        return PrintInto(out, fmt, precision, value);
    }
    return PrintInto(out, fmt, value);
}

// An integer printed at the width its length modifier names: the value is
// converted to that type first, so the C formatter always reads what it
// expects whatever the template says.
template <typename Signed, typename Unsigned>
bool PrintIntegerAs(Output& out, const Conv& conv, const char* modifier, char letter,
                    long long asSigned, unsigned long long asUnsigned) {
    char fmt[16];
    BuildFormat(fmt, conv, modifier, letter);
    if (IsSignedLetter(letter)) {
        return PrintValue(out, conv, fmt, static_cast<Signed>(asSigned));
    }
    return PrintValue(out, conv, fmt, static_cast<Unsigned>(asUnsigned));
}

bool PutInteger(Output& out, const Conv& conv, const FormatValue& v, char letter, bool wide) {
    long long asSigned = 0;
    unsigned long long asUnsigned = 0;
    switch (v.type) {
        case ValueType::Int32:
        case ValueType::Char:
            asSigned = v.i32;
            asUnsigned = static_cast<unsigned int>(v.i32);
            break;
        case ValueType::UInt32:
            asSigned = static_cast<int>(v.u32);
            asUnsigned = v.u32;
            break;
        case ValueType::Int64:
            asSigned = v.i64;
            asUnsigned = static_cast<unsigned long long>(v.i64);
            break;
        default:
            asSigned = static_cast<long long>(v.u64);
            asUnsigned = v.u64;
            break;
    }
    if (letter == 'c') {
        char fmt[16];
        BuildFormat(fmt, conv, "", 'c');
        return PrintValue(out, conv, fmt, static_cast<int>(asSigned));
    }
    // The common case, a plain decimal, skips the C formatter.
    if (conv.flagCount == 0 && !conv.hasWidth && !conv.hasPrecision &&
        conv.modifier == Modifier::None && (letter == 'd' || letter == 'i' || letter == 'u')) {
        char digits[24];
        std::to_chars_result r;
        const bool isSigned = letter != 'u';
        if (wide) {
            r = isSigned ? std::to_chars(digits, digits + sizeof digits, asSigned)
                         : std::to_chars(digits, digits + sizeof digits, asUnsigned);
        } else {
            r = isSigned ? std::to_chars(digits, digits + sizeof digits, static_cast<int>(asSigned))
                         : std::to_chars(digits, digits + sizeof digits,
                                         static_cast<unsigned int>(asUnsigned));
        }
        out.Put(digits, static_cast<std::size_t>(r.ptr - digits));
        return true;
    }
    switch (conv.modifier) {
        case Modifier::None:
            return wide ? PrintIntegerAs<long long, unsigned long long>(out, conv, "ll", letter,
                                                                        asSigned, asUnsigned)
                        : PrintIntegerAs<int, unsigned int>(out, conv, "", letter, asSigned,
                                                            asUnsigned);
        case Modifier::hh:
            return PrintIntegerAs<int, unsigned int>(out, conv, "hh", letter, asSigned, asUnsigned);
        case Modifier::h:
            return PrintIntegerAs<int, unsigned int>(out, conv, "h", letter, asSigned, asUnsigned);
        case Modifier::l:
            return PrintIntegerAs<long, unsigned long>(out, conv, "l", letter, asSigned,
                                                       asUnsigned);
        case Modifier::j:
            return PrintIntegerAs<std::intmax_t, std::uintmax_t>(out, conv, "j", letter, asSigned,
                                                                 asUnsigned);
        case Modifier::t:
            return PrintIntegerAs<std::ptrdiff_t, std::make_unsigned_t<std::ptrdiff_t>>(
                out, conv, "t", letter, asSigned, asUnsigned);
        case Modifier::z:
            return PrintIntegerAs<std::make_signed_t<std::size_t>, std::size_t>(
                out, conv, "z", letter, asSigned, asUnsigned);
        case Modifier::ll:
        case Modifier::L:
            break;
    }
    return PrintIntegerAs<long long, unsigned long long>(out, conv, "ll", letter, asSigned,
                                                         asUnsigned);
}

// The C formatter writes the radix character of the process's locale, which
// belongs to the host ("1,5" under a German client). Texts of this system
// always carry a point: the locale's radix in the number just written is put
// back to '.'. Nothing else of the locale reaches a floating conversion
// without the "'" flag, which the formatter never passes on.
void RestoreRadixPoint(Output& out, std::size_t start) {
    const char* radix = std::localeconv()->decimal_point;
    if (radix == nullptr || radix[0] == '\0' || (radix[0] == '.' && radix[1] == '\0')) {
        return;
    }
    const std::size_t radixLength = std::strlen(radix);
    char* const begin = out.data + start;
    char* const end = out.data + out.size;
    char* found = std::search(begin, end, radix, radix + radixLength);
    if (found == end) {
        return;
    }
    *found = '.';
    if (radixLength > 1) {
        std::memmove(found + 1, found + radixLength,
                     static_cast<std::size_t>(end - (found + radixLength)));
        out.size -= radixLength - 1;
    }
}

bool PutDouble(Output& out, const Conv& conv, double value, char letter) {
    char fmt[16];
    const std::size_t start = out.size;
    bool printed;
    if (conv.modifier == Modifier::L) {
        BuildFormat(fmt, conv, "L", letter);
        printed = PrintValue(out, conv, fmt, static_cast<long double>(value));
    } else {
        BuildFormat(fmt, conv, "", letter);
        printed = PrintValue(out, conv, fmt, value);
    }
    if (printed) {
        RestoreRadixPoint(out, start);
    }
    return printed;
}

// Writes one conversion; false stops formatting.
bool PutConversion(Output& out, Conv& conv, const FormatValue& v) {
    // Prints nothing and stores nothing, so no argument is ever used as an address to write to.
    // The argument still counts as used, because Format picked it before this call.
    if (conv.letter == 'n') {
        return true;
    }
    const TypeRules rules = RulesFor(v.type);
    char letter = conv.letter;
    if (letter == 0) {
        // Without a letter the type's default modifier applies, which is what
        // an absent modifier means below anyway.
        conv.modifier = Modifier::None;
        letter = rules.letters[0];
    } else if (std::strchr(rules.letters, letter) == nullptr) {
        letter = rules.letters[0];
    }
    // Text does not need this: PutText compares widths in 64 bits and pads no more than the space
    // left.
    if (v.type != ValueType::Text && v.type != ValueType::Custom) {
        BoundNumberWidths(conv, static_cast<long long>(out.limit) + 1200);
    }

    switch (v.type) {
        case ValueType::Text:
            PutText(out, conv, v.text, v.length);
            return true;
        case ValueType::Custom: {
            char rendered[kFormatBufferSize];
            // `render` must return the number of bytes it stored, since PutText reads that many.
            // Width and precision then apply to the rendered text as they do to a string.
            const std::size_t length = v.render(v.object, rendered, sizeof rendered);
            PutText(out, conv, rendered, length);
            return true;
        }
        case ValueType::Double:
            return PutDouble(out, conv, v.d, letter);
        default:
            return PutInteger(out, conv, v, letter, rules.wide);
    }
}

// Accessors over the two argument sequences the engine formats.
struct ValueArray {
    const FormatValue* values;
    FormatValue operator()(std::size_t index) const { return values[index]; }
};
// Converts an argument each time it is fetched, so arguments that the template does not name cost
// nothing.
struct ArgArray {
    const FormatArg* args;
    FormatValue operator()(std::size_t index) const { return ArgValue(args[index]); }
};

template <typename Get>
std::size_t Format(char* buffer, std::size_t capacity, std::string_view t, std::size_t count,
                   const Get& get) noexcept {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    Output out{buffer, capacity - 1};
    std::size_t next = 1;
    std::size_t i = 0;
    const std::size_t n = t.size();
    while (i < n && !out.full) {
        const void* found = std::memchr(t.data() + i, '%', n - i);
        const std::size_t percent =
            found == nullptr ? n
                             : static_cast<std::size_t>(static_cast<const char*>(found) - t.data());
        out.Put(t.data() + i, percent - i);
        if (percent == n || out.full) {
            break;
        }
        i = percent + 1;
        if (i < n && t[i] == '%') {
            out.Put("%", 1);
            ++i;
            continue;
        }

        Conv conv;
        std::size_t argument = 0;
        std::size_t specLength = 1;  // the "%"
        bool bare = false;
        if (i < n && t[i] >= '1' && t[i] <= '9') {
            std::size_t j = i;
            const long long number = ReadNumber(t, j);
            if (static_cast<unsigned long long>(number) <= count) {
                argument = static_cast<std::size_t>(number);
                if (j < n && t[j] == '$') {
                    i = j + 1;
                } else {
                    i = j;
                    bare = true;
                }
            }
            // Otherwise the digits are read again below, as a width.
        }
        if (!bare) {
            auto star = [&](long long& target, bool& present) -> bool {
                // "*" or "*N$"
                std::size_t j = i + 1;
                std::size_t source = 0;
                if (j < n && IsDigit(t[j])) {
                    const std::size_t digitsStart = j;
                    const long long number = ReadNumber(t, j);
                    if (j < n && t[j] == '$') {
                        if (number == 0 || static_cast<unsigned long long>(number) > count) {
                            return false;
                        }
                        source = static_cast<std::size_t>(number);
                        specLength += j - digitsStart + 1;
                        i = j + 1;
                    }
                }
                if (source == 0) {
                    source = next++;
                    i = i + 1;
                    if (source > count) {
                        return false;
                    }
                }
                ++specLength;
                const FormatValue v = get(source - 1);
                if (!RulesFor(v.type).integer) {
                    return false;
                }
                long long value = IntegerOf(v);
                value = std::clamp(value, static_cast<long long>(INT_MIN) + 1,
                                   static_cast<long long>(INT_MAX));
                target = value;
                present = true;
                return true;
            };
            while (i < n && std::strchr("-+ #0", t[i]) != nullptr && t[i] != '\0') {
                conv.AddFlag(t[i]);
                ++i;
                ++specLength;
            }
            if (i < n && t[i] == '*') {
                if (!star(conv.width, conv.hasWidth)) {
                    break;
                }
                if (conv.width < 0) {
                    conv.AddFlag('-');
                    conv.width = -conv.width;
                }
            } else if (i < n && IsDigit(t[i])) {
                const std::size_t start = i;
                conv.width = ReadNumber(t, i);
                conv.hasWidth = true;
                specLength += i - start;
            }
            if (i < n && t[i] == '.') {
                ++i;
                ++specLength;
                if (i < n && t[i] == '*') {
                    if (!star(conv.precision, conv.hasPrecision)) {
                        break;
                    }
                    if (conv.precision < 0) {
                        conv.hasPrecision = false;
                        conv.precision = 0;
                    }
                } else {
                    const std::size_t start = i;
                    conv.precision = ReadNumber(t, i);
                    conv.hasPrecision = true;
                    specLength += i - start;
                }
            }
            if (i < n) {
                const char c = t[i];
                const char following = i + 1 < n ? t[i + 1] : '\0';
                if (c == 'h' && following == 'h') {
                    conv.modifier = Modifier::hh;
                } else if (c == 'l' && following == 'l') {
                    conv.modifier = Modifier::ll;
                } else if (c == 'h') {
                    conv.modifier = Modifier::h;
                } else if (c == 'l') {
                    conv.modifier = Modifier::l;
                } else if (c == 'L') {
                    conv.modifier = Modifier::L;
                } else if (c == 'j') {
                    conv.modifier = Modifier::j;
                } else if (c == 't') {
                    conv.modifier = Modifier::t;
                } else if (c == 'z') {
                    conv.modifier = Modifier::z;
                }
                const std::size_t modifierLength =
                    conv.modifier == Modifier::None
                        ? 0
                        : (conv.modifier == Modifier::hh || conv.modifier == Modifier::ll ? 2 : 1);
                i += modifierLength;
                specLength += modifierLength;
            }
            if (i < n) {
                conv.letter = t[i++];
                ++specLength;
            }
        }
        if (specLength > kMaxSpecLength) {
            break;
        }
        if (argument == 0) {
            argument = next++;
        }
        if (argument > count) {
            break;
        }
        if (!PutConversion(out, conv, get(argument - 1))) {
            break;
        }
    }
    buffer[out.size] = '\0';
    return out.size;
}

}  // namespace

std::size_t FormatValuesInto(char* buffer, std::size_t capacity, std::string_view tmpl,
                             const FormatValue* values, std::size_t count) noexcept {
    // `values` is read only for numbers from 1 to `count`, so it may be null when `count` is 0.
    return Format(buffer, capacity, tmpl, count, ValueArray{values});
}

}  // namespace FormatDetail

std::size_t FormatTextArgsInto(char* buffer, std::size_t capacity, std::string_view tmpl,
                               const FormatArg* args, std::size_t count) noexcept {
    // Null arguments count as none: literal text is still copied, and the first conversion that
    // needs an argument ends the text.
    return FormatDetail::Format(buffer, capacity, tmpl, args == nullptr ? 0 : count,
                                FormatDetail::ArgArray{args});
}

std::string FormatTextArgs(std::string_view tmpl, const FormatArg* args, std::size_t count) {
    // The result is limited to kFormatBufferSize - 1 bytes; longer text is cut.
    char buffer[kFormatBufferSize];
    const std::size_t length = FormatTextArgsInto(buffer, sizeof buffer, tmpl, args, count);
    return std::string(buffer, length);
}

}  // namespace Zarn::Runtime
