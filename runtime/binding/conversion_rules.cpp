/*
 * Checks a Value against the bounds, names or spellings a native target accepts, and returns the
 * converted scalar or a neutral value with the failure stored in the ValueResult. The converters
 * switch on the input's kind, and the integer ones check the range before they cast. Integer texts
 * go through ParseInteger, floating texts straight to ParseDoubleText. ConvertToEnumerator borrows
 * ConvertToSigned for numeric texts, with a result of its own. A returned 0 or false can also be a
 * real value, so callers have to look at the ValueResult.
 */
#include "runtime/binding/conversion_rules.h"

#include <cmath>
#include <limits>

#include "runtime/binding/conversion_messages.h"
#include "runtime/binding/registry.h"
#include "runtime/support/ascii.h"
#include "runtime/support/format_text.h"
#include "runtime/support/number_text.h"

namespace Zarn::Runtime {

namespace Messages = ConversionMessages;

namespace {

// The argument order belongs to the template: kOutOfRange is given value, name and type, but
// kNotAnEnumerator value, type and name. Swapping the two names still compiles, since both are
// string views.
template <typename... Args>
void FailWith(ValueResult& result, std::string_view tmpl, const Args&... args) {
    result.Fail(FormatText(tmpl, args...));
}

void FailInvalidType(ValueResult& result, const Value& input, std::string_view name,
                     std::string_view typeName) {
    FailWith(result, Messages::kInvalidType, name, typeName, ValueKindName(input.Kind()));
}

// 2^63 and 2^64 as doubles: the first values that no longer fit once
// truncated, even where the range's own maximum rounds up to them.
constexpr double kTwoPow63 = 9223372036854775808.0;
constexpr double kTwoPow64 = 18446744073709551616.0;

// Only the value of the requested signedness is parsed; the other stays 0. Look at complete and
// overflow before using either.
struct ParsedInteger {
    bool complete;  // nothing left after the number
    bool overflow;
    bool negative;  // the number was written with a minus sign
    std::int64_t signedValue;
    std::uint64_t unsignedValue;
};

// The whole text must be the number; a NUL inside it counts as a byte left
// after the number.
ParsedInteger ParseInteger(std::string_view text, bool asUnsigned) {
    const char* begin = text.data();
    const char* end = begin + text.size();
    ParsedInteger parsed{};
    const ParsedNumberText read = asUnsigned ? ParseUnsignedText(begin, end, parsed.unsignedValue)
                                             : ParseSignedText(begin, end, parsed.signedValue);
    parsed.overflow = read.outOfRange;
    // An empty text reads as 0, as the C library answers for it.
    parsed.complete = read.stop == end;
    // The sign is looked for separately, past leading white space: for "  -5" first ends on the
    // '-' and negative becomes true. The test against end keeps an empty or all-blank text from
    // being read past its last byte.
    const char* first = begin;
    while (first != end && Ascii::IsSpace(*first)) {
        ++first;
    }
    parsed.negative = first != end && *first == '-';
    return parsed;
}

}  // namespace

// Both bounds are inclusive, and a fraction is cut toward zero only after the check. With bounds
// -128 and 127 the float 126.9 gives 126, while 127.5 is refused although it would truncate to
// 127.
std::int64_t ConvertToSigned(ValueResult& result, const Value& input, std::string_view name,
                             std::int64_t minimum, std::int64_t maximum,
                             std::string_view typeName) {
    if (!result.Ok()) {
        return 0;
    }
    switch (input.Kind()) {
        case ValueKind::Empty:
            FailWith(result, Messages::kRequired, name);
            return 0;
        case ValueKind::Signed: {
            const std::int64_t value = input.GetSigned();
            if (value < minimum || value > maximum) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return value;
        }
        case ValueKind::Unsigned: {
            const std::uint64_t value = input.GetUnsigned();
            // The order of the tests matters. A negative maximum would become a huge number in the
            // unsigned cast, so it is ruled out first; once value is at most maximum it fits in
            // int64_t, and the cast in the last test is exact.
            if (maximum < 0 || value > static_cast<std::uint64_t>(maximum) ||
                static_cast<std::int64_t>(value) < minimum) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return static_cast<std::int64_t>(value);
        }
        case ValueKind::Float: {
            const double value = input.GetFloat();
            // NaN and 2^63 would have no defined truncation.
            if (std::isnan(value) || value < static_cast<double>(minimum) ||
                value > static_cast<double>(maximum) || value >= kTwoPow63) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return static_cast<std::int64_t>(value);
        }
        case ValueKind::String: {
            const std::string_view text = input.GetString();
            const ParsedInteger parsed = ParseInteger(text, false);
            // Format is judged before range, so "99999999999999999999x" is reported as badly
            // formatted, not as out of range.
            if (!parsed.complete) {
                FailWith(result, Messages::kBadFormat, text, name, typeName);
                return 0;
            }
            // With bounds at the int64_t limits no stored value can lie outside them, so overflow
            // is then the sole sign that the text named a larger number.
            if (parsed.overflow || parsed.signedValue < minimum || parsed.signedValue > maximum) {
                FailWith(result, Messages::kOutOfRange, text, name, typeName);
                return 0;
            }
            return parsed.signedValue;
        }
        case ValueKind::Enum: {
            const std::int32_t value = input.GetEnum().value;
            if (value < minimum || value > maximum) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return value;
        }
        default:
            FailInvalidType(result, input, name, typeName);
            return 0;
    }
}

// The lower bound is fixed at 0. A negative number fails as out of range, not as a wrong kind.
std::uint64_t ConvertToUnsigned(ValueResult& result, const Value& input, std::string_view name,
                                std::uint64_t maximum, std::string_view typeName) {
    if (!result.Ok()) {
        return 0;
    }
    switch (input.Kind()) {
        case ValueKind::Empty:
            FailWith(result, Messages::kRequired, name);
            return 0;
        case ValueKind::Signed: {
            const std::int64_t value = input.GetSigned();
            // The sign test has to come first: cast to uint64_t, -1 would become
            // 18446744073709551615 and pass when maximum is UINT64_MAX.
            if (value < 0 || static_cast<std::uint64_t>(value) > maximum) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return static_cast<std::uint64_t>(value);
        }
        case ValueKind::Unsigned: {
            const std::uint64_t value = input.GetUnsigned();
            if (value > maximum) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return value;
        }
        case ValueKind::Float: {
            // As a double, UINT64_MAX rounds up to 2^64, so an input of exactly 2^64 gets past the
            // comparison with maximum and is stopped by the kTwoPow64 test. A value such as -0.5
            // is refused, not truncated to 0.
            const double value = input.GetFloat();
            if (std::isnan(value) || value < 0.0 || value > static_cast<double>(maximum) ||
                value >= kTwoPow64) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return static_cast<std::uint64_t>(value);
        }
        case ValueKind::String: {
            const std::string_view text = input.GetString();
            const ParsedInteger parsed = ParseInteger(text, true);
            if (!parsed.complete) {
                FailWith(result, Messages::kBadFormat, text, name, typeName);
                return 0;
            }
            // The C library wraps "-1" round to the maximum; a minus sign
            // after leading white space is refused as well.
            if (parsed.overflow || parsed.negative || parsed.unsignedValue > maximum) {
                FailWith(result, Messages::kOutOfRange, text, name, typeName);
                return 0;
            }
            return parsed.unsignedValue;
        }
        case ValueKind::Enum: {
            const std::int32_t value = input.GetEnum().value;
            if (value < 0 || static_cast<std::uint64_t>(value) > maximum) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0;
            }
            return static_cast<std::uint64_t>(value);
        }
        default:
            FailInvalidType(result, input, name, typeName);
            return 0;
    }
}

// Integers are compared and returned as doubles, and lost precision is no failure: the signed
// value 9007199254740993, which is 2^53 + 1, comes back as 9007199254740992.
double ConvertToFloating(ValueResult& result, const Value& input, std::string_view name,
                         double minimum, double maximum, std::string_view typeName) {
    if (!result.Ok()) {
        return 0.0;
    }
    // Written as accepting comparisons so that NaN, for which both are false, is out of range
    // whatever the bounds. Infinity passes only if the matching bound is infinite too.
    auto inRange = [&](double value) { return minimum <= value && value <= maximum; };
    switch (input.Kind()) {
        case ValueKind::Empty:
            FailWith(result, Messages::kRequired, name);
            return 0.0;
        case ValueKind::Signed: {
            const std::int64_t value = input.GetSigned();
            if (!inRange(static_cast<double>(value))) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0.0;
            }
            return static_cast<double>(value);
        }
        case ValueKind::Unsigned: {
            const std::uint64_t value = input.GetUnsigned();
            if (!inRange(static_cast<double>(value))) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0.0;
            }
            return static_cast<double>(value);
        }
        case ValueKind::Float: {
            const double value = input.GetFloat();
            if (!inRange(value)) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0.0;
            }
            return value;
        }
        case ValueKind::String: {
            const std::string_view text = input.GetString();
            double value = 0.0;
            const ParsedNumberText read =
                ParseDoubleText(text.data(), text.data() + text.size(), value);
            // "1.5 " with a trailing blank stops one byte short of the end and is a format error,
            // whereas "nan" is a complete number that fails the range test below.
            if (read.stop != text.data() + text.size()) {
                FailWith(result, Messages::kBadFormat, text, name, typeName);
                return 0.0;
            }
            if (read.outOfRange || !inRange(value)) {
                FailWith(result, Messages::kOutOfRange, text, name, typeName);
                return 0.0;
            }
            return value;
        }
        case ValueKind::Enum: {
            const std::int32_t value = input.GetEnum().value;
            if (!inRange(static_cast<double>(value))) {
                FailWith(result, Messages::kOutOfRange, value, name, typeName);
                return 0.0;
            }
            return static_cast<double>(value);
        }
        default:
            FailInvalidType(result, input, name, typeName);
            return 0.0;
    }
}

// Numbers do not count as flags: a Signed 1 reaches the default branch and fails, while the text
// "1" is accepted.
bool ConvertToBool(ValueResult& result, const Value& input, std::string_view name) {
    if (!result.Ok()) {
        return false;
    }
    switch (input.Kind()) {
        case ValueKind::Empty:
            FailWith(result, Messages::kRequired, name);
            return false;
        case ValueKind::Bool:
            return input.GetBool();
        case ValueKind::String: {
            const std::string_view text = input.GetString();
            // The spellings are compared byte for byte, so "True", " true" and "01" are format
            // errors.
            if (text == "true" || text == "1") {
                return true;
            }
            if (text == "false" || text == "0") {
                return false;
            }
            FailWith(result, Messages::kBoolBadFormat, text, name);
            return false;
        }
        default:
            FailWith(result, Messages::kBoolInvalidType, name, ValueKindName(input.Kind()));
            return false;
    }
}

namespace {

// Keeps the low 32 bits and reads them as signed, so signed -1 and unsigned 4294967295 both give
// -1. The upper half takes no part: 4294967297 gives 1.
std::int32_t LowWord(std::uint64_t value) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
}

}  // namespace

// Lookup and return value use the same narrowed number, so a success yields the value of a
// registered enumerator. Messages quote the input as it was before narrowing.
std::int32_t ConvertToEnumerator(ValueResult& result, const Value& input, std::string_view name,
                                 const BindingTypeInfo& enumeration) {
    if (!result.Ok()) {
        return 0;
    }
    const std::string_view typeName = enumeration.name;
    switch (input.Kind()) {
        case ValueKind::Empty:
            FailWith(result, Messages::kRequired, name);
            return 0;
        case ValueKind::Signed: {
            const std::int64_t value = input.GetSigned();
            if (enumeration.FindEnumerator(LowWord(static_cast<std::uint64_t>(value))) == nullptr) {
                FailWith(result, Messages::kNotAnEnumerator, value, typeName, name);
                return 0;
            }
            return LowWord(static_cast<std::uint64_t>(value));
        }
        case ValueKind::Unsigned: {
            const std::uint64_t value = input.GetUnsigned();
            if (enumeration.FindEnumerator(LowWord(value)) == nullptr) {
                FailWith(result, Messages::kNotAnEnumerator, value, typeName, name);
                return 0;
            }
            return LowWord(value);
        }
        case ValueKind::String: {
            const std::string_view text = input.GetString();
            // Names come before numbers. If Red is 2, "Red" is found here, and "2" or "0x2" by the
            // parse below.
            if (const BindingEnumValueInfo* byName = enumeration.FindEnumerator(text)) {
                return byName->value;
            }
            // The parse reports into its own result, so its format or range message is dropped and
            // a failing text gets kNotAnEnumerator instead. The bounds are the full int64_t range
            // because narrowing is left to LowWord, as for numeric inputs.
            ValueResult parse;
            const std::int64_t number =
                ConvertToSigned(parse, input, name, std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(), typeName);
            const std::int32_t low = LowWord(static_cast<std::uint64_t>(number));
            // A failed parse yields 0, which may be a registered enumerator, so the parse result
            // has to be tested as well.
            if (!parse.Ok() || enumeration.FindEnumerator(low) == nullptr) {
                FailWith(result, Messages::kNotAnEnumerator, text, typeName, name);
                return 0;
            }
            return low;
        }
        case ValueKind::Enum: {
            const std::int32_t value = input.GetEnum().value;
            if (enumeration.FindEnumerator(value) == nullptr) {
                FailWith(result, Messages::kNotAnEnumerator, value, typeName, name);
                return 0;
            }
            return value;
        }
        default:
            FailWith(result, Messages::kEnumInvalidType, name, ValueKindName(input.Kind()));
            return 0;
    }
}

// Numbers, flags and containers are not formatted; they fail with kNotAString. A null registry
// matters for enum inputs alone.
std::string ConvertToText(ValueResult& result, const Value& input, std::string_view name,
                          const BindingRegistry* registry) {
    if (!result.Ok()) {
        return {};
    }
    switch (input.Kind()) {
        case ValueKind::Empty:
            FailWith(result, Messages::kRequired, name);
            return {};
        case ValueKind::String:
            return std::string(input.GetString());
        case ValueKind::Enum: {
            const EnumValue value = input.GetEnum();
            // Stays null without a registry or a type, and when the registry finds no name. It is
            // tested before the return because building a std::string from a null pointer is
            // undefined.
            const char* enumeratorName = nullptr;
            if (registry != nullptr && value.type != nullptr) {
                enumeratorName = registry->EnumeratorName(*value.type, value.value);
            }
            if (enumeratorName == nullptr) {
                FailWith(result, Messages::kNoEnumeratorName, value.value, name);
                return {};
            }
            return enumeratorName;
        }
        default:
            FailWith(result, Messages::kNotAString, name);
            return {};
    }
}

// Passes the registry's pointer on as it is, so a miss shows as null and not as a failure in a
// ValueResult.
const char* EnumeratorNameOf(const BindingRegistry& registry, const TypeId& type,
                             std::int32_t value) noexcept {
    return registry.EnumeratorName(type, value);
}

}  // namespace Zarn::Runtime
