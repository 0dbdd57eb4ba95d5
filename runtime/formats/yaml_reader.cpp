#include "runtime/formats/yaml_reader.h"

#include <yaml.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/binding/conversion_rules.h"
#include "runtime/binding/value_assembly.h"
#include "runtime/binding/value_nodes.h"
#include "runtime/formats/repeat_rules.h"
#include "runtime/formats/tree_builder.h"
#include "runtime/support/format_text.h"
#include "runtime/support/number_text.h"

namespace Zarn::Runtime {
namespace {

constexpr std::size_t kNoAnchor = static_cast<std::size_t>(-1);

std::string_view Text(const yaml_char_t* text, std::size_t length) {
    return std::string_view(reinterpret_cast<const char*>(text), length);
}

// Texts and member names end at their first NUL in the value model.
std::string_view UpToNul(std::string_view text) {
    const std::size_t nul = text.find('\0');
    return nul == std::string_view::npos ? text : text.substr(0, nul);
}

bool IsOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

bool IsNullWord(std::string_view text) {
    return IsOneOf(text, {"", "~", "null", "Null", "NULL"});
}
bool IsTrueWord(std::string_view text) {
    return IsOneOf(text, {"true", "True", "TRUE", "y", "Y", "yes", "Yes", "YES", "on", "On", "ON"});
}
bool IsFalseWord(std::string_view text) {
    return IsOneOf(text,
                   {"false", "False", "FALSE", "n", "N", "no", "No", "NO", "off", "Off", "OFF"});
}

bool IsDecimalInteger(std::string_view text) {
    std::size_t i = (!text.empty() && (text[0] == '-' || text[0] == '+')) ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
    }
    return true;
}

// The C locale's text-to-double conversion over the whole text. Plain
// decimal texts take the direct from_chars path; everything else (signs,
// hexadecimal, the infinity and not-a-number words, leading white space)
// goes through the full reader.
bool ParseDouble(const char* text, std::size_t length, double& number) {
    const char* const end = text + length;
    // What the conversion can read at all starts with a space, a sign, a
    // digit, a point or the infinity and not-a-number words: other texts
    // (the true and false words, names) need not go through it.
    if (std::strchr(" \t\n\v\f\r+-.0123456789iInN", text[0]) == nullptr || text[0] == '\0') {
        return false;
    }
    if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) {
        bool decimal = true;
        for (const char* p = text; p != end && decimal; ++p) {
            const char c = *p;
            decimal =
                (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
        }
        if (decimal) {
            const std::from_chars_result parsed =
                std::from_chars(text, end, number, std::chars_format::general);
            if (parsed.ec == std::errc() && parsed.ptr == end) {
                return true;
            }
        }
    }
    return ParseDoubleText(text, end, number).stop == end;
}

// A sign and at most 19 decimal digits, which the general path below would
// read as the same integer: most numbers of a document (counts, ids) take
// this path instead of reading the text twice. False for anything else.
bool SetShortInteger(TreeBuilder& node, const char* text, std::size_t length) {
    const bool negative = text[0] == '-';
    const std::size_t first = (negative || text[0] == '+') ? 1 : 0;
    constexpr std::size_t kDigits = 19;  // below 2^64 whatever they are
    if (length == first || length - first > kDigits) {
        return false;
    }
    std::uint64_t value = 0;
    for (std::size_t i = first; i < length; ++i) {
        const unsigned digit = static_cast<unsigned char>(text[i]) - unsigned{'0'};
        if (digit > 9) {
            return false;
        }
        value = value * 10 + digit;
    }
    if (!negative || value == 0) {  // minus zero is an unsigned 0 as well
        node.Unsigned(value);
        return true;
    }
    constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t{1} << 63;
    if (value > kInt64MinMagnitude) {
        return false;
    }
    node.Signed(value == kInt64MinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                            : -static_cast<std::int64_t>(value));
    return true;
}

// The typing of an untagged, unquoted scalar after the null words: a number
// when the whole text reads as one (positive infinity excepted). Returns
// false when the text is not such a number.
bool SetPlainNumber(TreeBuilder& node, const char* text, std::size_t length) {
    if (length == 0) {
        return false;
    }
    if (SetShortInteger(node, text, length)) {
        return true;
    }
    double number = 0;
    if (!ParseDouble(text, length, number) || number == std::numeric_limits<double>::infinity()) {
        return false;
    }
    if (std::trunc(number) != number) {  // a fraction, or not a number
        node.Float(number);
        return true;
    }
    constexpr double kTwoTo63 = 9223372036854775808.0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    const bool exact = IsDecimalInteger(std::string_view(text, length));
    if (!(number < 0)) {
        if (exact) {
            std::uint64_t value = 0;
            if (std::from_chars(text + (text[0] == '+' ? 1 : 0), text + length, value).ec ==
                std::errc()) {
                node.Unsigned(value);
                return true;
            }
        } else if (number < kTwoTo64) {
            node.Unsigned(static_cast<std::uint64_t>(number));
            return true;
        }
    } else {
        if (exact) {
            std::int64_t value = 0;
            if (std::from_chars(text, text + length, value).ec == std::errc()) {
                node.Signed(value);
                return true;
            }
        } else if (number >= -kTwoTo63) {
            node.Signed(static_cast<std::int64_t>(number));
            return true;
        }
    }
    // Integral but beyond 64 bits, or negative infinity.
    node.Float(number);
    return true;
}

struct Anchor {
    bool isKey = false;
    bool open = false;  // anchors a sequence or mapping still being read
    std::string keyText;
    std::vector<TreePathStep> path;
};

// Hands the parser's events to the tree builder: types the scalars, keeps
// the anchors and resolves the aliases. Anchors keep the path from the root
// to their node, which an alias follows through what the builder has
// staged and then through the finished tree.
class YamlEvents {
public:
    YamlEvents(Value& root, std::size_t inputLength) noexcept
        : root_(&root),
          builder_(root, kYamlRules, inputLength),
          aliasBudget_(YamlAliasNodeBudget(inputLength)) {}
    YamlEvents(const YamlEvents&) = delete;
    YamlEvents& operator=(const YamlEvents&) = delete;
    ~YamlEvents() {
        for (const Anchor& anchor : anchors_) {
            for (const TreePathStep& step : anchor.path) {
                if (step.name != nullptr) {
                    ValueAssembly::ReleaseName(*root_, step.name);
                }
            }
        }
    }

    bool Ok() const noexcept { return error_.empty(); }
    const std::string& Error() const noexcept { return error_; }
    void Handle(const yaml_event_t& event);

private:
    // An open sequence or mapping.
    struct Level {
        std::size_t anchor;  // the anchor it carries, or kNoAnchor
        bool mapping;
        bool keyRead;  // mapping: a key was read and its value has not begun
    };

    void Fail(std::string message) {
        if (error_.empty()) {
            error_ = std::move(message);
        }
    }
    static std::size_t Line(const yaml_event_t& event) { return event.start_mark.line + 1; }
    static std::size_t Column(const yaml_event_t& event) { return event.start_mark.column + 1; }

    // The node a value the reader writes itself goes into. An earlier
    // mapping under a repeated key is replaced by whatever comes, before
    // it comes: an alias does not find what it held.
    Value& Place() {
        Value& node = builder_.Place();
        if (node.Kind() == ValueKind::Structure) {
            node.Clear();
        }
        return node;
    }
    // A value other than an open container is complete.
    void Done() noexcept {
        if (levels_.empty()) {
            rootOpen_ = false;
        }
    }
    void Key(const yaml_event_t& event);
    void Open(const yaml_event_t& event);
    void Shut();
    // Most nodes carry no anchor.
    std::size_t RecordAnchor(const yaml_event_t& event, const yaml_char_t* name, bool toLast,
                             bool key) {
        return name == nullptr ? kNoAnchor : AddAnchor(event, name, toLast, key);
    }
    std::size_t AddAnchor(const yaml_event_t& event, const yaml_char_t* name, bool toLast,
                          bool key);
    void Scalar(const yaml_event_t& event);
    void TypedScalar(const yaml_event_t& event, std::string_view tag);
    void Alias(const yaml_event_t& event);
    bool CountAliasNodes(const Value& source);

    Value* root_;
    TreeBuilder builder_;
    std::string error_;
    std::vector<Level> levels_;
    bool rootOpen_ = true;  // the document's root is not complete yet
    bool seenDocument_ = false;
    std::vector<Anchor> anchors_;
    std::unordered_map<std::string, std::size_t> anchorIndex_;
    std::size_t aliasNodes_ = 0;
    const std::size_t aliasBudget_;
};

void YamlEvents::Key(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    if (scalar.tag != nullptr &&
        std::strcmp(reinterpret_cast<const char*>(scalar.tag), YAML_STR_TAG) != 0) {
        Fail(
            FormatText("Invalid mapping key. Only string scalar keys are allowed. At line: %1 "
                       "col: %2",
                       Line(event), Column(event)));
        return;
    }
    const std::string_view key = UpToNul(Text(scalar.value, scalar.length));
    builder_.Key(key, false);
    levels_.back().keyRead = true;
    const std::size_t anchor = RecordAnchor(event, scalar.anchor, false, true);
    if (anchor != kNoAnchor) {
        anchors_[anchor].isKey = true;
        anchors_[anchor].keyText.assign(key);
    }
}

void YamlEvents::Open(const yaml_event_t& event) {
    const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
    if (levels_.size() >= kMaxYamlDepth) {
        Fail(
            FormatText("YAML nesting deeper than %1 levels is not supported. At line: %2 "
                       "col: %3",
                       kMaxYamlDepth, Line(event), Column(event)));
        return;
    }
    levels_.push_back(Level{kNoAnchor, !sequence, false});
    if (sequence) {
        builder_.StartArray();
    } else {
        builder_.StartObject();
    }
    const yaml_char_t* anchorName =
        sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
    const std::size_t anchor = RecordAnchor(event, anchorName, false, false);
    if (anchor != kNoAnchor) {
        anchors_[anchor].open = true;
        levels_.back().anchor = anchor;
    }
}

void YamlEvents::Shut() {
    builder_.End();
    if (levels_.back().anchor != kNoAnchor) {
        anchors_[levels_.back().anchor].open = false;
    }
    levels_.pop_back();
    Done();
}

// The path of a container's anchor runs through the open containers to it;
// that of a node that is no container, on to the node (`toLast`); a key's
// anchor needs none.
std::size_t YamlEvents::AddAnchor(const yaml_event_t& event, const yaml_char_t* name, bool toLast,
                                  bool key) {
    std::string text(reinterpret_cast<const char*>(name));
    if (anchorIndex_.count(text) != 0) {
        Fail(FormatText("Duplicate occurrence of anchor \"%1\". At line: %2 col: %3", text,
                        Line(event), Column(event)));
        return kNoAnchor;
    }
    anchorIndex_.emplace(std::move(text), anchors_.size());
    Anchor& anchor = anchors_.emplace_back();
    if (!key) {
        builder_.AppendPath(anchor.path, toLast);
    }
    return anchors_.size() - 1;
}

void YamlEvents::TypedScalar(const yaml_event_t& event, std::string_view tag) {
    const auto& scalar = event.data.scalar;
    const std::string_view text = Text(scalar.value, scalar.length);
    if (tag == YAML_STR_TAG) {
        builder_.String(UpToNul(text));
    } else if (tag == YAML_INT_TAG || tag == YAML_FLOAT_TAG) {
        Value input;
        input.SetString(UpToNul(text));
        ValueResult conversion;
        if (tag == YAML_FLOAT_TAG) {
            const double value =
                ConvertToFloating(conversion, input, "yaml", -DBL_MAX, DBL_MAX, "double");
            if (conversion.Ok()) {
                builder_.Float(value);
            }
        } else if (!text.empty() && text[0] == '-') {
            const std::int64_t value =
                ConvertToSigned(conversion, input, "yaml", std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(), "int64_t");
            if (conversion.Ok()) {
                builder_.Signed(value);
            }
        } else {
            const std::uint64_t value = ConvertToUnsigned(
                conversion, input, "yaml", std::numeric_limits<std::uint64_t>::max(), "uint64_t");
            if (conversion.Ok()) {
                builder_.Unsigned(value);
            }
        }
        if (!conversion.Ok()) {
            Fail(std::string(conversion.ErrorText()));
        }
    } else if (tag == YAML_BOOL_TAG) {
        if (IsTrueWord(text)) {
            builder_.Bool(true);
        } else if (IsFalseWord(text)) {
            builder_.Bool(false);
        } else {
            // No bool: the node keeps what it holds.
            (void)Place();
        }
    } else {
        Fail(FormatText("Unsupported YAML tag '%1'.", tag));
    }
}

void YamlEvents::Scalar(const yaml_event_t& event) {
    const auto& scalar = event.data.scalar;
    const std::string_view text = Text(scalar.value, scalar.length);
    if (scalar.tag != nullptr) {
        TypedScalar(event, reinterpret_cast<const char*>(scalar.tag));
    } else if (scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
               scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
        builder_.String(UpToNul(text));
    } else if (IsNullWord(text)) {
        builder_.Null();
    } else if (!SetPlainNumber(builder_, reinterpret_cast<const char*>(scalar.value),
                               scalar.length)) {
        if (IsTrueWord(text)) {
            builder_.Bool(true);
        } else if (IsFalseWord(text)) {
            builder_.Bool(false);
        } else {
            builder_.String(UpToNul(text));
        }
    }
    if (Ok()) {
        RecordAnchor(event, scalar.anchor, true, false);
    }
    Done();
}

// Adds the nodes of `source` to the alias count; false as soon as the count
// passes the budget, so a huge source is never walked to its end.
bool YamlEvents::CountAliasNodes(const Value& source) {
    std::vector<const Value*> pending{&source};
    while (!pending.empty()) {
        const Value* value = pending.back();
        pending.pop_back();
        if (++aliasNodes_ > aliasBudget_) {
            return false;
        }
        if (value->Kind() == ValueKind::Collection) {
            for (const Value& element : value->Elements()) {
                pending.push_back(&element);
            }
        } else if (value->Kind() == ValueKind::Structure) {
            for (const auto& member : value->Members()) {
                pending.push_back(&member.value);
            }
        }
    }
    return true;
}

void YamlEvents::Alias(const yaml_event_t& event) {
    const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    const auto found = anchorIndex_.find(name);
    if (found != anchorIndex_.end() && anchors_[found->second].open) {
        Fail(FormatText("Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3",
                        name, Line(event), Column(event)));
        return;
    }
    if (found == anchorIndex_.end()) {
        Fail(FormatText("Undefined alias encountered: \"%1\". At line: %2 col: %3", name,
                        Line(event), Column(event)));
        return;
    }
    const Anchor& anchor = anchors_[found->second];
    if (anchor.isKey) {
        if (++aliasNodes_ > aliasBudget_) {
            Fail(
                FormatText("Cannot deserialize aliases expanding to more than %1 nodes. Alias "
                           "\"%2\". At line: %3 col: %4",
                           aliasBudget_, name, Line(event), Column(event)));
            return;
        }
        builder_.String(anchor.keyText);
        Done();
        return;
    }
    // The place first: finding it may move what is staged, and with it
    // the node the path leads to.
    Value& node = Place();
    Value picture;
    bool enclosing = false;
    const Value* source = builder_.Resolve(anchor.path, picture, enclosing);
    if (!CountAliasNodes(*source)) {
        Fail(
            FormatText("Cannot deserialize aliases expanding to more than %1 nodes. Alias \"%2\". "
                       "At line: %3 col: %4",
                       aliasBudget_, name, Line(event), Column(event)));
        return;
    }
    if (source == &picture || (!enclosing && node.IsEmpty())) {
        node = *source;
    } else {
        // The source holds the node, or lies inside its old content (a
        // repeated key): copied out before the node is written.
        const Value copy = *source;
        node = copy;
    }
    Done();
}

void YamlEvents::Handle(const yaml_event_t& event) {
    switch (event.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_DOCUMENT_END_EVENT:
        case YAML_STREAM_END_EVENT:
        case YAML_NO_EVENT:
            return;
        case YAML_DOCUMENT_START_EVENT:
            if (seenDocument_) {
                Fail("Multi-document YAML is not supported.");
            }
            seenDocument_ = true;
            return;
        default:
            break;
    }
    if (!rootOpen_) {
        return;  // the document's root is complete; the parser allows nothing more
    }
    if (event.type == YAML_SEQUENCE_END_EVENT || event.type == YAML_MAPPING_END_EVENT) {
        Shut();
        return;
    }
    if (!levels_.empty() && levels_.back().mapping) {
        if (!levels_.back().keyRead) {
            // The position of a mapping key.
            switch (event.type) {
                case YAML_SCALAR_EVENT:
                    Key(event);
                    break;
                case YAML_SEQUENCE_START_EVENT:
                    Fail(FormatText("Unexpected start of sequence. At line: %1 col: %2",
                                    Line(event), Column(event)));
                    break;
                case YAML_MAPPING_START_EVENT:
                    Fail(FormatText("Unexpected start of mapping. At line: %1 col: %2", Line(event),
                                    Column(event)));
                    break;
                case YAML_ALIAS_EVENT:
                    // Keys are texts; an alias cannot stand for one.
                    Fail(
                        FormatText("Invalid mapping key. Only string scalar keys are allowed. At "
                                   "line: %1 col: %2",
                                   Line(event), Column(event)));
                    break;
                default:
                    break;
            }
            return;
        }
        levels_.back().keyRead = false;
    }
    switch (event.type) {
        case YAML_SCALAR_EVENT:
            Scalar(event);
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            Open(event);
            break;
        case YAML_ALIAS_EVENT:
            Alias(event);
            break;
        default:
            break;
    }
}

}  // namespace

namespace {

ValueResult ReadYamlText(const char* text, std::size_t length) {
    ValueResult result;
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    ValueAssembly::ExpectTexts(result.GetValue(), text, length);
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        result.Fail("YAML parser error: out of memory. At line: 0 col: 0");
        return result;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text), length);

    yaml_event_t event;
    std::memset(&event, 0, sizeof event);
    bool parsed = false;
    std::string error;
    try {
        // Gone before the result is failed or handed out: what it still
        // stages belongs to the result's tree.
        YamlEvents events(result.GetValue(), length);
        parsed = yaml_parser_parse(&parser, &event) != 0;
        while (parsed && event.type != YAML_STREAM_END_EVENT && events.Ok()) {
            events.Handle(event);
            yaml_event_delete(&event);
            parsed = yaml_parser_parse(&parser, &event) != 0;
        }
        error = events.Error();
    } catch (...) {
        yaml_event_delete(&event);
        yaml_parser_delete(&parser);
        throw;
    }
    if (!error.empty()) {
        result.Fail(error);
    } else if (!parsed) {
        result.Fail(FormatText("YAML parser error: %1. At line: %2 col: %3",
                               parser.problem != nullptr ? parser.problem : "out of memory",
                               parser.problem_mark.line, parser.problem_mark.column));
    }
    yaml_event_delete(&event);
    yaml_parser_delete(&parser);
    return result;
}

}  // namespace

ValueResult ReadYaml(const char* text, std::size_t length) {
    try {
        return ReadYamlText(text, length);
    } catch (const std::bad_alloc&) {
        return OutOfMemoryResult();
    }
}

bool LooksLikeYaml(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    return text.substr(index, 3) == "---";
}

}  // namespace Zarn::Runtime
