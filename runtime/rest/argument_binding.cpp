/*
 * Turns the pieces of a host request into the argument values of the function its route matched.
 * BindArguments gathers headers and the query string, then BindTextArguments applies headers, path
 * parameters and query pairs in that order, so a later source replaces an earlier plain value for
 * the same argument. Named arguments from the host follow if the text step succeeded, and the body
 * is read last. Failures are reported through the caller's ValueResult, while a parser that runs
 * out of memory makes the binding throw std::bad_alloc. Arguments bound before a failure keep
 * their new values, since nothing is rolled back.
 */
#include "runtime/rest/argument_binding.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <unordered_map>

#include "runtime/binding/binding_type.h"
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/registry.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "runtime/rest/route_info.h"
#include "runtime/support/format_text.h"

namespace Zarn::Runtime {

namespace {

// In these templates %1 is the argument name or the index text, %2 the function name and %3 the
// parser's own message. The FormatText calls pass their values in that order.
constexpr std::string_view kUnknownArgument = "Unknown argument '%1' for '%2'.";
constexpr std::string_view kInvalidLocation =
    "Argument '%1' for '%2' was specified in an invalid location.";
constexpr std::string_view kExpectedValue = "Expected value for argument '%1'.";
constexpr std::string_view kIndexFormat = "Index %1 is in an incorrect format";
constexpr std::string_view kIndexRange = "Index %1 is out of range";
constexpr std::string_view kMessagePackArgument =
    "Couldn't deserialize MessagePack value for parameter '%1' of '%2': %3";
constexpr std::string_view kJsonArgument =
    "Couldn't deserialize JSON value for parameter '%1' of '%2': %3";
constexpr std::string_view kYamlArgument =
    "Couldn't deserialize YAML value for parameter '%1' of '%2': %3";
constexpr std::string_view kUnsupportedBody = "Unsupported body content type";
// The spelling is the one hosts and clients already match on.
constexpr std::string_view kExtraMessagePack = "Extra MessgePack data found in body";

// Indexes of 2^16 and more are refused: a collection grows with empty
// elements to hold an index, so a few bytes of a key such as list.2000000000
// would otherwise make the plug-in take gigabytes. No query addresses that
// many elements one by one.
constexpr std::uint64_t kIndexLimit = std::uint64_t{1} << 16;

// Building a string_view from a null pointer is undefined, so absent host text becomes empty text
// here.
std::string_view TextOf(const char* text) noexcept {
    return text == nullptr ? std::string_view() : std::string_view(text);
}

char LowerAscii(char c) noexcept {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Compares a prefix only, so "Application/JSON; charset=utf-8" matches "application/json" without
// the parameters being parsed off first.
bool StartsWithNoCase(std::string_view text, std::string_view prefix) noexcept {
    if (text.size() < prefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(text[i]) != LowerAscii(prefix[i])) {
            return false;
        }
    }
    return true;
}

std::string_view FunctionName(const RequestMatch& match) noexcept {
    return match.function == nullptr ? std::string_view() : std::string_view(match.function->name);
}

// Takes the smaller of the declared count and the slots supplied, so an index below it is valid in
// both lists. Without a function it is 0, and every lookup then misses.
std::size_t ArgumentCount(const RequestMatch& match, std::span<Value> arguments) noexcept {
    return match.function == nullptr ? 0
                                     : std::min(match.function->arguments.size(), arguments.size());
}

// The index of the argument named exactly `name`, or the count when none is.
std::size_t FindArgument(const RequestMatch& match, std::span<Value> arguments,
                         std::string_view name) noexcept {
    const std::size_t count = ArgumentCount(match, arguments);
    for (std::size_t i = 0; i < count; ++i) {
        if (match.function->arguments[i].name == name) {
            return i;
        }
    }
    return count;
}

// The function must not be null and the index must be below its argument count; callers get the
// index from FindArgument or from a loop bounded by ArgumentCount.
BindingTypeCode TypeCodeOf(const RequestMatch& match, std::size_t index) noexcept {
    return NormalizeTypeCode(match.function->arguments[index].type.code);
}

// Object, vector and struct arguments take structured text; the others are
// scalars that the invoker converts from a string.
bool TakesStructuredText(BindingTypeCode code) noexcept {
    return code == BindingTypeCode::Object || code == BindingTypeCode::Vector ||
           code == BindingTypeCode::Struct;
}

enum class IndexParse { Ok, Format, Range };

int DigitValue(char c) noexcept {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    // Larger than any base used here, so the digit check in ParseIndex rejects the character.
    return 99;
}

// An unsigned number with the base taken from its prefix: "0x" hexadecimal,
// "0" octal, else decimal. Every character must be a digit of that base.
IndexParse ParseIndex(std::string_view segment, std::size_t& index) noexcept {
    // Examples: "12" gives 12, "0x1F" gives 31, "017" gives 15 and "08" is a format error, since 8
    // is no octal digit. index is written only when the result is Ok.
    unsigned base = 10;
    std::size_t position = 0;
    // The prefix counts only with a hexadecimal digit after it. A bare "0x" falls through to
    // octal, where the x makes it a format error; a lone "0" stays decimal.
    if (segment.size() > 2 && segment[0] == '0' && LowerAscii(segment[1]) == 'x' &&
        DigitValue(segment[2]) < 16) {
        base = 16;
        position = 2;
    } else if (segment.size() > 1 && segment[0] == '0') {
        base = 8;
    }
    std::uint64_t value = 0;
    bool overflow = false;
    for (; position < segment.size(); ++position) {
        const int digit = DigitValue(segment[position]);
        if (digit >= static_cast<int>(base)) {
            return IndexParse::Format;
        }
        // Tests before multiplying, because unsigned arithmetic would wrap silently. The loop goes
        // on after an overflow so that a bad character further along is still reported as Format
        // rather than Range.
        if (value > (UINT64_MAX - static_cast<unsigned>(digit)) / base) {
            overflow = true;
        } else {
            value = value * base + static_cast<unsigned>(digit);
        }
    }
    // 65535 is the largest index accepted; 65536 is already out of range.
    if (overflow || value >= kIndexLimit) {
        return IndexParse::Range;
    }
    index = static_cast<std::size_t>(value);
    return IndexParse::Ok;
}

bool IsDecimalDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

}  // namespace

// An argument with no recorded location, whether the route is absent or its list is shorter than
// the argument list, may come from any source.
ArgumentLocation ArgumentLocationOf(const RequestMatch& match, std::size_t index) noexcept {
    if (match.route == nullptr || index >= match.route->argumentLocations.size()) {
        return ArgumentLocation::Any;
    }
    return match.route->argumentLocations[index];
}

HeaderCandidates CollectHeaderArguments(const HostRequest& request, const RequestMatch& match) {
    HeaderCandidates candidates;
    if (request.headers == nullptr || request.headerCount == 0 || match.function == nullptr) {
        return candidates;
    }
    // The keys and values are views into the host's header text and live only for this call; a
    // value that matches is copied into the result.
    std::unordered_map<std::string_view, std::string_view> headers;
    headers.reserve(request.headerCount);
    for (std::uint32_t i = 0; i < request.headerCount; ++i) {
        const HostHeader& header = request.headers[i];
        if (header.name == nullptr) {
            continue;
        }
        // A repeated header name keeps its last value. A null value counts as a header that is
        // present but empty.
        headers.insert_or_assign(std::string_view(header.name), TextOf(header.value));
    }
    const auto& arguments = match.function->arguments;
    std::string lowered;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const ArgumentLocation location = ArgumentLocationOf(match, i);
        if (location != ArgumentLocation::Any && location != ArgumentLocation::Header) {
            continue;
        }
        // Only the argument's name is lowered, not the header's, so a header is found only if the
        // host passes its name in lower case.
        lowered.assign(arguments[i].name);
        for (char& c : lowered) {
            c = LowerAscii(c);
        }
        if (auto hit = headers.find(lowered); hit != headers.end()) {
            candidates.emplace_back(arguments[i].name, std::string(hit->second));
        }
    }
    return candidates;
}

ValueResult ParseArgumentText(std::string_view text, std::string_view contentType, bool sniff,
                              std::string_view argumentName, std::string_view functionName) {
    // A given content type switches sniffing off. When sniffing, the order of the tests below
    // decides: MessagePack first, then JSON, then YAML.
    const bool sniffing = sniff && contentType.empty();
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    ValueResult parsed;
    std::string_view failure;
    if (StartsWithNoCase(contentType, "application/x-msgpack") ||
        (sniffing && LooksLikeMessagePack(bytes, text.size()))) {
        parsed = ReadMessagePack(bytes, text.size());
        failure = kMessagePackArgument;
    } else if (StartsWithNoCase(contentType, "application/json") ||
               (sniffing && LooksLikeJson(text))) {
        parsed = ReadJson(std::string(text));
        failure = kJsonArgument;
    } else if (StartsWithNoCase(contentType, "text/x-yaml") || (sniffing && LooksLikeYaml(text))) {
        parsed = ReadYaml(text);
        failure = kYamlArgument;
    } else if (StartsWithNoCase(contentType, "application/octet-stream")) {
        parsed.GetValue().SetBlob(bytes, text.size());
        return parsed;
    } else {
        // Text with an unrecognised content type, or which no sniffing test claims, is kept as a
        // string and is not an error.
        parsed.GetValue().SetString(text);
        return parsed;
    }
    if (parsed.OutOfMemory()) {
        throw std::bad_alloc();  // the request's own failure, not the caller's input
    }
    if (!parsed.Ok()) {
        const std::string message = std::string(parsed.ErrorText());
        parsed.Fail(FormatText(failure, argumentName, functionName, message));
    }
    return parsed;
}

bool AssignNested(Value& target, std::string_view keyPath, std::string_view value,
                  ValueResult& result) {
    // For the key filter.tags.2 the caller passes "tags.2": the first segment makes target a
    // structure with a member tags, the second makes tags a collection, and its element 2 receives
    // the string. A bad index further along leaves the nodes already converted as they are.
    Value* node = &target;
    while (true) {
        const std::size_t dot = keyPath.find('.');
        const std::string_view segment = keyPath.substr(0, dot);
        // The first character alone decides: "2x" is taken as an index and fails, while "x2" and
        // "-1" are member names.
        if (!segment.empty() && IsDecimalDigit(segment.front())) {
            std::size_t index = 0;
            switch (ParseIndex(segment, index)) {
                case IndexParse::Format:
                    result.Fail(FormatText(kIndexFormat, segment));
                    return false;
                case IndexParse::Range:
                    result.Fail(FormatText(kIndexRange, segment));
                    return false;
                case IndexParse::Ok:
                    break;
            }
            // A node of another kind loses its old value here. One that is already a collection
            // keeps its elements, so list.0 followed by list.1 fills both.
            if (node->Kind() != ValueKind::Collection) {
                node->Clear();
                node->MakeCollection();
            }
            node = &node->Element(index);
        } else {
            // An empty segment, as in a..b, also comes here and addresses a member with an empty
            // name.
            if (node->Kind() != ValueKind::Structure) {
                node->Clear();
                node->MakeStructure();
            }
            node = &node->Member(segment);
        }
        if (dot == std::string_view::npos) {
            break;
        }
        keyPath.remove_prefix(dot + 1);
    }
    // Without a content type and without sniffing this is always a string.
    ValueResult text = ParseArgumentText(value, {}, false, {}, {});
    *node = std::move(text.GetValue());
    return true;
}

bool BindTextArgument(const RequestMatch& match, std::string_view key, std::string_view value,
                      ArgumentLocation source, std::span<Value> arguments, ValueResult& result) {
    // Only the part before the first dot is looked up, so for filter.name both the argument and
    // its allowed location are those of filter.
    const std::size_t dot = key.find('.');
    const std::string_view baseName = key.substr(0, dot);
    const std::string_view functionName = FunctionName(match);
    const std::size_t index = FindArgument(match, arguments, baseName);
    if (index == ArgumentCount(match, arguments)) {
        result.Fail(FormatText(kUnknownArgument, baseName, functionName));
        return false;
    }
    const ArgumentLocation location = ArgumentLocationOf(match, index);
    if (location != ArgumentLocation::Any && location != source) {
        result.Fail(FormatText(kInvalidLocation, baseName, functionName));
        return false;
    }
    Value& argument = arguments[index];
    // A dotted key builds the nested value without looking at the declared type, and its text
    // stays a string even if it looks like JSON.
    if (dot != std::string_view::npos) {
        return AssignNested(argument, key.substr(dot + 1), value, result);
    }
    const BindingTypeCode code = TypeCodeOf(match, index);
    // Only object, vector and struct arguments have their text sniffed. For a string argument,
    // text such as {"a":1} therefore arrives unparsed.
    if (!value.empty()) {
        ValueResult parsed =
            ParseArgumentText(value, {}, TakesStructuredText(code), baseName, functionName);
        if (!parsed.Ok()) {
            result = std::move(parsed);
            return false;
        }
        argument = std::move(parsed.GetValue());
        return true;
    }
    // An empty value still has a meaning for some types: a flag that is merely named becomes true,
    // and structured types become empty containers. Other types need a value and fail.
    switch (code) {
        case BindingTypeCode::Bool:
            argument.Clear();
            argument.SetBool(true);
            return true;
        case BindingTypeCode::Object:
        case BindingTypeCode::Struct:
            argument.Clear();
            argument.MakeStructure();
            return true;
        case BindingTypeCode::Vector:
            argument.Clear();
            argument.MakeCollection();
            return true;
        default:
            result.Fail(FormatText(kExpectedValue, match.function->arguments[index].name));
            return false;
    }
}

bool BindTextArguments(const RequestMatch& match, const HeaderCandidates& headers,
                       const QueryPairs& query, std::span<Value> arguments, ValueResult& result) {
    const std::size_t count = ArgumentCount(match, arguments);
    // A required Bool that no source mentions must read as false, so the default is set before the
    // sources are applied. An optional one stays empty, and a slot that already holds a value is
    // left alone.
    for (std::size_t i = 0; i < count; ++i) {
        const BindingArgumentInfo& argument = match.function->arguments[i];
        if (TypeCodeOf(match, i) == BindingTypeCode::Bool && !argument.optional &&
            arguments[i].IsEmpty()) {
            arguments[i].SetBool(false);
        }
    }
    // The first failure in any of the three loops ends the binding, and the sources after it are
    // not applied.
    for (const auto& [name, value] : headers) {
        if (!BindTextArgument(match, name, value, ArgumentLocation::Header, arguments, result)) {
            return false;
        }
    }
    for (const auto& [name, value] : match.parameters) {
        if (!BindTextArgument(match, name, value, ArgumentLocation::Path, arguments, result)) {
            return false;
        }
    }
    for (const auto& [name, value] : query) {
        if (!BindTextArgument(match, name, value, ArgumentLocation::Query, arguments, result)) {
            return false;
        }
    }
    return true;
}

namespace {

bool BindNamedArguments(const HostRequest& request, const RequestMatch& match,
                        std::span<Value> arguments, ValueResult& result) {
    if (request.namedArguments == nullptr) {
        return true;
    }
    const std::size_t count = ArgumentCount(match, arguments);
    for (std::uint32_t position = 0; position < request.namedArgumentCount; ++position) {
        const HostNamedArgument& entry = request.namedArguments[position];
        std::size_t index = 0;
        std::string target;
        if (entry.name != nullptr) {
            target = entry.name;
            index = FindArgument(match, arguments, target);
        } else {
            // An unnamed entry is placed by its position after the path parameters: with two of
            // them, entry 0 goes to argument 2. Named entries before it count towards the position
            // too. Past the last argument, the computed number itself appears in the error.
            const std::size_t computed = position + match.parameters.size();
            target = std::to_string(computed);
            index = computed < count ? computed : count;
        }
        if (index == count) {
            result.Fail(FormatText(kUnknownArgument, target, FunctionName(match)));
            return false;
        }
        const std::string_view name = entry.name != nullptr
                                          ? std::string_view(entry.name)
                                          : std::string_view(match.function->arguments[index].name);
        std::string message;
        if (!FromHostValue(entry.value, arguments[index], name, nullptr, &message)) {
            result.Fail(message);
            return false;
        }
    }
    return true;
}

}  // namespace

bool BindBody(const HostRequest& request, const RequestMatch& match, std::span<Value> arguments,
              ValueResult& result) {
    if (request.body == nullptr) {
        return true;
    }
    const std::size_t count = ArgumentCount(match, arguments);
    std::size_t index = 0;
    // Only the first argument located in the body receives it. If the route declares none, the
    // body is ignored whatever its content type.
    while (index < count && ArgumentLocationOf(match, index) != ArgumentLocation::Body) {
        ++index;
    }
    if (index == count) {
        return true;
    }
    const std::string_view contentType = TextOf(request.contentType);
    ValueResult parsed;
    if (StartsWithNoCase(contentType, "application/x-msgpack")) {
        std::size_t consumed = 0;
        parsed = ReadMessagePack(request.body, request.bodyLength, &consumed);
        // One value must fill the whole body: if 8 of 10 bytes are consumed, the request fails
        // although the value itself was readable.
        if (parsed.Ok() && consumed < request.bodyLength) {
            parsed.Fail(kExtraMessagePack);
        }
    } else if (StartsWithNoCase(contentType, "application/json") ||
               StartsWithNoCase(contentType, "application/vnd.api+json") ||
               StartsWithNoCase(contentType, "application/x-yaml")) {
        // The text ends at its first NUL, but never past the length the host
        // gave: a body is not required to carry a terminator.
        const auto* text = reinterpret_cast<const char*>(request.body);
        const void* nul = std::memchr(text, 0, request.bodyLength);
        const std::size_t length =
            nul == nullptr ? request.bodyLength
                           : static_cast<std::size_t>(static_cast<const char*>(nul) - text);
        if (StartsWithNoCase(contentType, "application/x-yaml")) {
            parsed = ReadYaml(text, length);
        } else {
            parsed = ReadJson(std::string(text, length));
        }
    } else {
        // Bodies are not sniffed, so a null content type, which TextOf makes empty, ends here as
        // well.
        parsed.Fail(kUnsupportedBody);
    }
    if (parsed.OutOfMemory()) {
        throw std::bad_alloc();  // the request's own failure, not the caller's input
    }
    if (!parsed.Ok()) {
        result = std::move(parsed);
        return false;
    }
    // Replaces whatever an earlier step stored in this slot.
    arguments[index] = std::move(parsed.GetValue());
    return true;
}

void BindArguments(const HostRequest& request, const RequestMatch& match,
                   std::span<Value> arguments, ValueResult& result) {
    if (match.function == nullptr) {
        return;
    }
    const HeaderCandidates headers = CollectHeaderArguments(request, match);
    QueryPairs query;
    // The matched path still carries its query: "/a/b?x=1" yields "x=1", while a path that ends in
    // the question mark yields no pairs.
    const std::size_t question = match.path.find('?');
    if (question != std::string::npos && question + 1 < match.path.size()) {
        query = ParseQueryString(std::string_view(match.path).substr(question + 1));
    }
    // Named arguments are written after the text ones and into the same slots, and are skipped
    // when the text step fails.
    if (BindTextArguments(match, headers, query, arguments, result)) {
        (void)BindNamedArguments(request, match, arguments, result);
    }
    (void)BindBody(request, match, arguments, result);
}

}  // namespace Zarn::Runtime
