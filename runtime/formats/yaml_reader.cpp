#include "runtime/formats/yaml_reader.h"

#include <yaml.h>

#include <cerrno>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

#include "runtime/binding/conversion_rules.h"
#include "runtime/support/format_text.h"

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

// The C library's text-to-double conversion over the whole text. Plain
// decimal texts take the exact and much faster from_chars path, which gives
// the same correctly rounded result; everything else (signs, hexadecimal,
// the infinity and not-a-number words, ranges beyond double) goes to strtod.
bool ParseDouble(const char* text, std::size_t length, double& number) {
    const char* const end = text + length;
    if (text[0] == '-' || (text[0] >= '0' && text[0] <= '9')) {
        bool decimal = true;
        for (const char* p = text; p != end && decimal; ++p) {
            const char c = *p;
            decimal = (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' ||
                      c == 'E';
        }
        if (decimal) {
            const std::from_chars_result parsed =
                std::from_chars(text, end, number, std::chars_format::general);
            if (parsed.ec == std::errc() && parsed.ptr == end) {
                return true;
            }
        }
    }
    char* stop = nullptr;
    number = std::strtod(text, &stop);
    return stop == end;
}

// The typing of an untagged, unquoted scalar after the null words: a number
// when the whole text reads as one (positive infinity excepted). Returns
// false when the text is not such a number.
bool SetPlainNumber(Value& node, const char* text, std::size_t length) {
    if (length == 0) {
        return false;
    }
    double number = 0;
    if (!ParseDouble(text, length, number) || number == std::numeric_limits<double>::infinity()) {
        return false;
    }
    if (std::trunc(number) != number) {  // a fraction, or not a number
        node.SetFloat(number);
        return true;
    }
    constexpr double kTwoTo63 = 9223372036854775808.0;
    constexpr double kTwoTo64 = 18446744073709551616.0;
    const bool exact = IsDecimalInteger(std::string_view(text, length));
    if (!(number < 0)) {
        if (exact) {
            errno = 0;
            const unsigned long long value = std::strtoull(text, nullptr, 10);
            if (errno != ERANGE) {
                node.SetUnsigned(value);
                return true;
            }
        } else if (number < kTwoTo64) {
            node.SetUnsigned(static_cast<std::uint64_t>(number));
            return true;
        }
    } else {
        if (exact) {
            errno = 0;
            const long long value = std::strtoll(text, nullptr, 10);
            if (errno != ERANGE) {
                node.SetSigned(value);
                return true;
            }
        } else if (number >= -kTwoTo63) {
            node.SetSigned(static_cast<std::int64_t>(number));
            return true;
        }
    }
    // Integral but beyond 64 bits, or negative infinity.
    node.SetFloat(number);
    return true;
}

struct PathStep {
    bool member = false;
    std::size_t index = 0;
    std::string key;
};

struct Anchor {
    bool isKey = false;
    bool open = false;  // anchors a sequence or mapping still being read
    std::string keyText;
    std::vector<PathStep> path;
};

// One open node with its step from its parent and the anchor it carries.
struct OpenNode {
    Value* node = nullptr;
    std::size_t anchor = kNoAnchor;
    PathStep step;
};

class TreeBuilder {
public:
    TreeBuilder(ValueResult& result, std::size_t inputLength)
        : result_(result), aliasBudget_(YamlAliasNodeBudget(inputLength)) {
        Push(&result.GetValue()).step = PathStep{};
    }

    bool Ok() const { return result_.Ok(); }
    void Handle(const yaml_event_t& event);

private:
    OpenNode& Push(Value* node) {
        if (depth_ == open_.size()) {
            open_.emplace_back();
        }
        OpenNode& entry = open_[depth_++];
        entry.node = node;
        entry.anchor = kNoAnchor;
        return entry;
    }
    void Pop() {
        OpenNode& entry = open_[--depth_];
        if (entry.anchor != kNoAnchor) {
            anchors_[entry.anchor].open = false;
        }
    }

    void Fail(const std::string& message) {
        if (result_.Ok()) {
            result_.Fail(message);
        }
    }
    static std::size_t Line(const yaml_event_t& event) { return event.start_mark.line + 1; }
    static std::size_t Column(const yaml_event_t& event) { return event.start_mark.column + 1; }

    Value* FindNode(const yaml_event_t& event);
    std::size_t RecordAnchor(const yaml_event_t& event, const yaml_char_t* name);
    void Scalar(const yaml_event_t& event, Value& node);
    void TypedScalar(const yaml_event_t& event, Value& node, std::string_view tag);
    void Alias(const yaml_event_t& event, Value& node);
    bool CountAliasNodes(const Value& source);

    ValueResult& result_;
    std::vector<OpenNode> open_;
    std::size_t depth_ = 0;
    bool hasPendingKey_ = false;
    std::string pendingKey_;
    bool seenDocument_ = false;
    std::vector<Anchor> anchors_;
    std::unordered_map<std::string, std::size_t> anchorIndex_;
    std::size_t aliasNodes_ = 0;
    const std::size_t aliasBudget_;
};

Value* TreeBuilder::FindNode(const yaml_event_t& event) {
    if (depth_ == 0) {
        return nullptr;
    }
    Value* top = open_[depth_ - 1].node;
    if (top->Kind() == ValueKind::Collection && event.type != YAML_SEQUENCE_END_EVENT) {
        const std::size_t index = top->Size();
        Value* element = &top->Append();
        OpenNode& entry = Push(element);
        entry.step.member = false;
        entry.step.index = index;
        return element;
    }
    if (top->Kind() == ValueKind::Structure && hasPendingKey_) {
        hasPendingKey_ = false;
        Value* member = &top->Member(pendingKey_);
        // A repeated key whose earlier value is a mapping: the new value
        // replaces it rather than being read as keys of the old mapping.
        if (member->Kind() == ValueKind::Structure) {
            member->Clear();
        }
        OpenNode& entry = Push(member);
        entry.step.member = true;
        entry.step.key.assign(pendingKey_);
        return member;
    }
    return top;
}

std::size_t TreeBuilder::RecordAnchor(const yaml_event_t& event, const yaml_char_t* name) {
    if (name == nullptr) {
        return kNoAnchor;
    }
    std::string key(reinterpret_cast<const char*>(name));
    if (anchorIndex_.count(key) != 0) {
        Fail(FormatText("Duplicate occurrence of anchor \"%1\". At line: %2 col: %3", key,
                        Line(event), Column(event)));
        return kNoAnchor;
    }
    anchorIndex_.emplace(std::move(key), anchors_.size());
    Anchor& anchor = anchors_.emplace_back();
    for (std::size_t i = 1; i < depth_; ++i) {
        anchor.path.push_back(open_[i].step);
    }
    return anchors_.size() - 1;
}

void TreeBuilder::TypedScalar(const yaml_event_t& event, Value& node, std::string_view tag) {
    const auto& scalar = event.data.scalar;
    const std::string_view text = Text(scalar.value, scalar.length);
    if (tag == YAML_STR_TAG) {
        node.SetString(UpToNul(text));
    } else if (tag == YAML_INT_TAG || tag == YAML_FLOAT_TAG) {
        Value input;
        input.SetString(UpToNul(text));
        ValueResult conversion;
        if (tag == YAML_FLOAT_TAG) {
            const double value =
                ConvertToFloating(conversion, input, "yaml", -DBL_MAX, DBL_MAX, "double");
            if (conversion.Ok()) {
                node.SetFloat(value);
            }
        } else if (!text.empty() && text[0] == '-') {
            const std::int64_t value =
                ConvertToSigned(conversion, input, "yaml", std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max(), "int64_t");
            if (conversion.Ok()) {
                node.SetSigned(value);
            }
        } else {
            const std::uint64_t value = ConvertToUnsigned(
                conversion, input, "yaml", std::numeric_limits<std::uint64_t>::max(), "uint64_t");
            if (conversion.Ok()) {
                node.SetUnsigned(value);
            }
        }
        if (!conversion.Ok()) {
            Fail(std::string(conversion.ErrorText()));
        }
    } else if (tag == YAML_BOOL_TAG) {
        if (IsTrueWord(text)) {
            node.SetBool(true);
        } else if (IsFalseWord(text)) {
            node.SetBool(false);
        }
    } else {
        Fail(FormatText("Unsupported YAML tag '%1'.", tag));
    }
}

void TreeBuilder::Scalar(const yaml_event_t& event, Value& node) {
    const auto& scalar = event.data.scalar;
    const std::string_view text = Text(scalar.value, scalar.length);
    if (node.Kind() == ValueKind::Structure) {
        // A mapping key.
        if (scalar.tag != nullptr &&
            std::strcmp(reinterpret_cast<const char*>(scalar.tag), YAML_STR_TAG) != 0) {
            Fail(FormatText("Invalid mapping key. Only string scalar keys are allowed. At line: %1 "
                            "col: %2",
                            Line(event), Column(event)));
            return;
        }
        pendingKey_.assign(UpToNul(text));
        hasPendingKey_ = true;
        const std::size_t anchor = RecordAnchor(event, scalar.anchor);
        if (anchor != kNoAnchor) {
            anchors_[anchor].isKey = true;
            anchors_[anchor].keyText = pendingKey_;
            anchors_[anchor].path.clear();
        }
        return;
    }
    if (scalar.tag != nullptr) {
        TypedScalar(event, node, reinterpret_cast<const char*>(scalar.tag));
    } else if (scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
               scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
        node.SetString(UpToNul(text));
    } else if (IsNullWord(text)) {
        node.Clear();
    } else if (!SetPlainNumber(node, reinterpret_cast<const char*>(scalar.value), scalar.length)) {
        if (IsTrueWord(text)) {
            node.SetBool(true);
        } else if (IsFalseWord(text)) {
            node.SetBool(false);
        } else {
            node.SetString(UpToNul(text));
        }
    }
    if (Ok()) {
        RecordAnchor(event, scalar.anchor);
    }
    Pop();
}

// Adds the nodes of `source` to the alias count; false as soon as the count
// passes the budget, so a huge source is never walked to its end.
bool TreeBuilder::CountAliasNodes(const Value& source) {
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

void TreeBuilder::Alias(const yaml_event_t& event, Value& node) {
    const char* name = reinterpret_cast<const char*>(event.data.alias.anchor);
    const auto found = anchorIndex_.find(name);
    if (found != anchorIndex_.end() && anchors_[found->second].open) {
        Fail(FormatText("Cannot deserialize cyclic aliases. Alias \"%1\". At line: %2 col: %3", name,
                        Line(event), Column(event)));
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
            Fail(FormatText("Cannot deserialize aliases expanding to more than %1 nodes. Alias "
                            "\"%2\". At line: %3 col: %4",
                            aliasBudget_, name, Line(event), Column(event)));
            return;
        }
        node.SetString(anchor.keyText);
        Pop();
        return;
    }
    const Value* source = &result_.GetValue();
    for (const PathStep& step : anchor.path) {
        source = step.member ? &source->FindMember(step.key) : &source->GetElement(step.index);
    }
    if (!CountAliasNodes(*source)) {
        Fail(FormatText("Cannot deserialize aliases expanding to more than %1 nodes. Alias \"%2\". "
                        "At line: %3 col: %4",
                        aliasBudget_, name, Line(event), Column(event)));
        return;
    }
    if (node.IsEmpty()) {
        node = *source;
    } else {
        // The source may lie inside the node's old content (a repeated key);
        // copy it out before the node is cleared.
        const Value copy = *source;
        node = copy;
    }
    Pop();
}

void TreeBuilder::Handle(const yaml_event_t& event) {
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
    Value* node = FindNode(event);
    if (node == nullptr) {
        return;  // the document's root is complete; the parser allows nothing more
    }
    switch (event.type) {
        case YAML_SCALAR_EVENT:
            Scalar(event, *node);
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT: {
            const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
            if (node->Kind() == ValueKind::Structure) {
                Fail(FormatText(sequence ? "Unexpected start of sequence. At line: %1 col: %2"
                                         : "Unexpected start of mapping. At line: %1 col: %2",
                                Line(event), Column(event)));
                return;
            }
            if (depth_ > kMaxYamlDepth) {
                Fail(FormatText("YAML nesting deeper than %1 levels is not supported. At line: %2 "
                                "col: %3",
                                kMaxYamlDepth, Line(event), Column(event)));
                return;
            }
            if (sequence) {
                node->MakeCollection();
            } else {
                node->MakeStructure();
            }
            const yaml_char_t* anchorName =
                sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
            const std::size_t anchor = RecordAnchor(event, anchorName);
            if (anchor != kNoAnchor) {
                anchors_[anchor].open = true;
                open_[depth_ - 1].anchor = anchor;
            }
            break;
        }
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            Pop();
            break;
        case YAML_ALIAS_EVENT:
            if (node->Kind() == ValueKind::Structure) {
                // Keys are texts; an alias cannot stand for one.
                Fail(FormatText("Invalid mapping key. Only string scalar keys are allowed. At "
                                "line: %1 col: %2",
                                Line(event), Column(event)));
                return;
            }
            Alias(event, *node);
            break;
        default:
            break;
    }
}

}  // namespace

ValueResult ReadYaml(const char* text, std::size_t length) {
    ValueResult result;
    if (text == nullptr) {
        text = "";
        length = 0;
    }
    yaml_parser_t parser;
    if (yaml_parser_initialize(&parser) == 0) {
        result.Fail("YAML parser error: out of memory. At line: 0 col: 0");
        return result;
    }
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text), length);

    TreeBuilder builder(result, length);
    yaml_event_t event;
    bool parsed = yaml_parser_parse(&parser, &event) != 0;
    while (parsed && event.type != YAML_STREAM_END_EVENT && builder.Ok()) {
        builder.Handle(event);
        yaml_event_delete(&event);
        parsed = yaml_parser_parse(&parser, &event) != 0;
    }
    if (result.Ok() && !parsed) {
        result.Fail(FormatText("YAML parser error: %1. At line: %2 col: %3",
                               parser.problem != nullptr ? parser.problem : "out of memory",
                               parser.problem_mark.line, parser.problem_mark.column));
    }
    yaml_event_delete(&event);
    yaml_parser_delete(&parser);
    return result;
}

bool LooksLikeYaml(std::string_view text) noexcept {
    std::size_t index = 0;
    while (index < text.size() && text[index] == ' ') {
        ++index;
    }
    return text.substr(index, 3) == "---";
}

}  // namespace Zarn::Runtime
