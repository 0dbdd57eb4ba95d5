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
#include "runtime/formats/staged_name_index.h"
#include "runtime/formats/staging_room.h"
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
bool SetShortInteger(Value& node, const char* text, std::size_t length) {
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
        node.SetUnsigned(value);
        return true;
    }
    constexpr std::uint64_t kInt64MinMagnitude = std::uint64_t{1} << 63;
    if (value > kInt64MinMagnitude) {
        return false;
    }
    node.SetSigned(value == kInt64MinMagnitude ? std::numeric_limits<std::int64_t>::min()
                                               : -static_cast<std::int64_t>(value));
    return true;
}

// The typing of an untagged, unquoted scalar after the null words: a number
// when the whole text reads as one (positive infinity excepted). Returns
// false when the text is not such a number.
bool SetPlainNumber(Value& node, const char* text, std::size_t length) {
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
        node.SetFloat(number);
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
                node.SetUnsigned(value);
                return true;
            }
        } else if (number < kTwoTo64) {
            node.SetUnsigned(static_cast<std::uint64_t>(number));
            return true;
        }
    } else {
        if (exact) {
            std::int64_t value = 0;
            if (std::from_chars(text, text + length, value).ec == std::errc()) {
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

// A step from a container to one of its children: a member by its name (a
// counted reference in the tree's table) or an element by its index.
struct PathStep {
    InternedString* name = nullptr;  // null for an element
    std::size_t index = 0;
};

struct Anchor {
    bool isKey = false;
    bool open = false;  // anchors a sequence or mapping still being read
    std::string keyText;
    std::vector<PathStep> path;
};

// Builds the tree from the parser's events. The children of an open
// sequence or mapping are staged in the room and handed to it when it
// closes, in an array of exactly their number, the members sorted by name
// once. A key that comes again in the same mapping addresses its staged
// member again; a sequence after a sequence under a repeated key is staged
// likewise and appended when it closes. Anchors keep the path from the root
// to their node, which an alias follows through the staged children of the
// open containers and then through the finished tree.
class TreeBuilder {
public:
    TreeBuilder(ValueResult& result, std::size_t inputLength)
        : result_(result),
          room_(result.GetValue()),
          aliasBudget_(YamlAliasNodeBudget(inputLength)) {}
    TreeBuilder(const TreeBuilder&) = delete;
    TreeBuilder& operator=(const TreeBuilder&) = delete;
    ~TreeBuilder() {
        for (const Anchor& anchor : anchors_) {
            for (const PathStep& step : anchor.path) {
                if (step.name != nullptr) {
                    ValueAssembly::ReleaseName(Root(), step.name);
                }
            }
        }
    }

    bool Ok() const { return result_.Ok(); }
    void Handle(const yaml_event_t& event);

private:
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // The room slot of the root, which lives in the result instead.
    static constexpr std::size_t kRootSlot = static_cast<std::size_t>(-2);
    // Up to this many members the keys of a mapping are compared one by one;
    // past it they are looked up in an index.
    static constexpr std::size_t kListedMembers = 32;

    // An open sequence or mapping.
    struct Frame {
        std::size_t owner;    // room slot of the container, or kRootSlot
        std::size_t start;    // the room slot of its first staged child
        std::size_t kept;     // elements the sequence held before it was opened again
        std::size_t pending;  // mapping: the slot named by the last key, or kNone
        std::size_t anchor;   // the anchor it carries, or kNoAnchor
        bool structure;
        bool indexed;  // its names are in names_[its depth]
    };

    Value& Root() noexcept { return result_.GetValue(); }
    Value& Node(std::size_t slot) noexcept {
        return slot == kRootSlot ? Root() : room_[slot].value;
    }

    void Fail(const std::string& message) {
        if (result_.Ok()) {
            result_.Fail(message);
        }
    }
    static std::size_t Line(const yaml_event_t& event) { return event.start_mark.line + 1; }
    static std::size_t Column(const yaml_event_t& event) { return event.start_mark.column + 1; }

    std::size_t Target();
    void Finish(std::size_t slot) noexcept;
    void Key(const yaml_event_t& event);
    std::size_t FindStaged(std::size_t depth, const InternedString* name) const noexcept;
    std::size_t ChildEnd(std::size_t depth) const noexcept;
    void Open(const yaml_event_t& event, std::size_t slot);
    void Shut();
    void AddStep(std::vector<PathStep>& path, const Frame& parent, std::size_t slot);
    // Most nodes carry no anchor.
    std::size_t RecordAnchor(const yaml_event_t& event, const yaml_char_t* name, std::size_t slot,
                             bool key) {
        return name == nullptr ? kNoAnchor : AddAnchor(event, name, slot, key);
    }
    std::size_t AddAnchor(const yaml_event_t& event, const yaml_char_t* name, std::size_t slot,
                          bool key);
    void Scalar(const yaml_event_t& event, std::size_t slot);
    void TypedScalar(const yaml_event_t& event, Value& node, std::string_view tag);
    const Value* Resolve(const Anchor& anchor, std::size_t& openDepth) const noexcept;
    Value Picture(std::size_t depth) const;
    void Alias(const yaml_event_t& event, std::size_t slot);
    bool CountAliasNodes(const Value& source);

    ValueResult& result_;
    StagingRoom room_;
    std::vector<Frame> frames_;
    std::vector<StagedNameIndex> names_;  // by depth
    bool rootOpen_ = true;                // the document's root is not complete yet
    bool seenDocument_ = false;
    std::vector<Anchor> anchors_;
    std::unordered_map<std::string, std::size_t> anchorIndex_;
    std::size_t aliasNodes_ = 0;
    const std::size_t aliasBudget_;
};

// The slot of the node the next value goes into: a new element of the open
// sequence, the member named by the preceding key, or the root.
std::size_t TreeBuilder::Target() {
    if (frames_.empty()) {
        return kRootSlot;
    }
    Frame& top = frames_.back();
    if (!top.structure) {
        room_.Push(nullptr);
        return room_.Size() - 1;
    }
    const std::size_t slot = top.pending;
    top.pending = kNone;
    Value& member = room_[slot].value;
    // A repeated key whose earlier value is a mapping: the new value
    // replaces it rather than being read as keys of the old mapping.
    if (member.Kind() == ValueKind::Structure) {
        member.Clear();
    }
    return slot;
}

// A value other than an open container is complete in `slot`.
void TreeBuilder::Finish(std::size_t slot) noexcept {
    if (slot == kRootSlot) {
        rootOpen_ = false;
    }
}

// The first slot past the children staged for the container open at `depth`.
std::size_t TreeBuilder::ChildEnd(std::size_t depth) const noexcept {
    return depth + 1 < frames_.size() ? frames_[depth + 1].start : room_.Size();
}

// The staged member of the mapping open at `depth` named `name`, or kNone.
std::size_t TreeBuilder::FindStaged(std::size_t depth, const InternedString* name) const noexcept {
    const Frame& frame = frames_[depth];
    if (frame.indexed) {
        const std::size_t slot = names_[depth].Find(name);
        return slot == StagedNameIndex::kMissing ? kNone : slot;
    }
    const std::size_t end = ChildEnd(depth);
    for (std::size_t i = frame.start; i < end; ++i) {
        if (room_[i].name == name) {
            return i;
        }
    }
    return kNone;
}

void TreeBuilder::Key(const yaml_event_t& event) {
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
    const std::size_t depth = frames_.size() - 1;
    // Names are interned: the same name is the same entry.
    InternedString* name = ValueAssembly::InternName(Root(), key);
    std::size_t slot = FindStaged(depth, name);
    if (slot != kNone) {
        ValueAssembly::ReleaseName(Root(), name);
    } else {
        room_.Push(name);
        slot = room_.Size() - 1;
        Frame& top = frames_.back();
        if (top.indexed) {
            names_[depth].Add(name, slot);
        } else if (slot - top.start == kListedMembers) {
            if (names_.size() <= depth) {
                names_.resize(depth + 1);
            }
            StagedNameIndex& index = names_[depth];
            for (std::size_t i = top.start; i <= slot; ++i) {
                index.Add(room_[i].name, i);
            }
            top.indexed = true;
        }
    }
    frames_.back().pending = slot;
    const std::size_t anchor = RecordAnchor(event, scalar.anchor, kNone, true);
    if (anchor != kNoAnchor) {
        anchors_[anchor].isKey = true;
        anchors_[anchor].keyText.assign(key);
    }
}

void TreeBuilder::Open(const yaml_event_t& event, std::size_t slot) {
    const bool sequence = event.type == YAML_SEQUENCE_START_EVENT;
    if (frames_.size() >= kMaxYamlDepth) {
        Fail(
            FormatText("YAML nesting deeper than %1 levels is not supported. At line: %2 "
                       "col: %3",
                       kMaxYamlDepth, Line(event), Column(event)));
        return;
    }
    Value& node = Node(slot);
    std::size_t kept = 0;
    if (sequence && node.Kind() == ValueKind::Collection) {
        // A sequence again under a repeated key: appended to the earlier one.
        kept = node.Size();
    } else {
        node.Clear();
    }
    frames_.push_back(Frame{slot, room_.Size(), kept, kNone, kNoAnchor, !sequence, false});
    const yaml_char_t* anchorName =
        sequence ? event.data.sequence_start.anchor : event.data.mapping_start.anchor;
    const std::size_t anchor = RecordAnchor(event, anchorName, kNone, false);
    if (anchor != kNoAnchor) {
        anchors_[anchor].open = true;
        frames_.back().anchor = anchor;
    }
}

void TreeBuilder::Shut() {
    const Frame frame = frames_.back();
    Value& owner = Node(frame.owner);
    if (frame.structure) {
        room_.HandMembersTo(owner, frame.start);
    } else {
        room_.HandElementsTo(owner, frame.start);
    }
    if (frame.indexed) {
        names_[frames_.size() - 1].Reset();
    }
    if (frame.anchor != kNoAnchor) {
        anchors_[frame.anchor].open = false;
    }
    frames_.pop_back();
    if (frames_.empty()) {
        rootOpen_ = false;
    }
}

// The step from the container `parent` to its staged child in `slot`.
void TreeBuilder::AddStep(std::vector<PathStep>& path, const Frame& parent, std::size_t slot) {
    PathStep& step = path.emplace_back();
    if (parent.structure) {
        step.name = ValueAssembly::InternName(Root(), room_[slot].name->View());
    } else {
        step.index = parent.kept + (slot - parent.start);
    }
}

// The path of the anchor runs through the open containers and, for a node
// that is no container, on to its `slot` in the innermost one; a key's
// anchor needs none.
std::size_t TreeBuilder::AddAnchor(const yaml_event_t& event, const yaml_char_t* name,
                                   std::size_t slot, bool key) {
    std::string text(reinterpret_cast<const char*>(name));
    if (anchorIndex_.count(text) != 0) {
        Fail(FormatText("Duplicate occurrence of anchor \"%1\". At line: %2 col: %3", text,
                        Line(event), Column(event)));
        return kNoAnchor;
    }
    anchorIndex_.emplace(std::move(text), anchors_.size());
    Anchor& anchor = anchors_.emplace_back();
    if (!key) {
        for (std::size_t i = 1; i < frames_.size(); ++i) {
            AddStep(anchor.path, frames_[i - 1], frames_[i].owner);
        }
        if (slot != kNone && slot != kRootSlot) {
            AddStep(anchor.path, frames_.back(), slot);
        }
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

void TreeBuilder::Scalar(const yaml_event_t& event, std::size_t slot) {
    const auto& scalar = event.data.scalar;
    const std::string_view text = Text(scalar.value, scalar.length);
    Value& node = Node(slot);
    if (scalar.tag != nullptr) {
        TypedScalar(event, node, reinterpret_cast<const char*>(scalar.tag));
    } else if (scalar.style == YAML_SINGLE_QUOTED_SCALAR_STYLE ||
               scalar.style == YAML_DOUBLE_QUOTED_SCALAR_STYLE) {
        // The value model stops texts at their first NUL itself.
        node.SetString(text);
    } else if (IsNullWord(text)) {
        node.Clear();
    } else if (!SetPlainNumber(node, reinterpret_cast<const char*>(scalar.value), scalar.length)) {
        if (IsTrueWord(text)) {
            node.SetBool(true);
        } else if (IsFalseWord(text)) {
            node.SetBool(false);
        } else {
            node.SetString(text);
        }
    }
    if (Ok()) {
        RecordAnchor(event, scalar.anchor, slot, false);
    }
    Finish(slot);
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

// The node the anchor's path leads to now: in the finished tree or staged.
// Null when it leads to a container still open (a path that a repeated key
// reuses), with `openDepth` set to that container's depth.
const Value* TreeBuilder::Resolve(const Anchor& anchor, std::size_t& openDepth) const noexcept {
    const Value* node = &result_.GetValue();
    // While the path follows the open containers, `depth` is the one it is in.
    std::size_t depth = 0;
    bool open = !frames_.empty();
    for (const PathStep& step : anchor.path) {
        if (!open) {
            node = step.name != nullptr ? &node->FindMember(step.name->View())
                                        : &node->GetElement(step.index);
            continue;
        }
        const Frame& frame = frames_[depth];
        std::size_t slot = kNone;
        if (frame.structure) {
            if (step.name != nullptr) {
                slot = FindStaged(depth, step.name);
            }
        } else if (step.name == nullptr && step.index >= frame.kept &&
                   step.index - frame.kept < ChildEnd(depth) - frame.start) {
            slot = frame.start + (step.index - frame.kept);
        }
        open = false;
        if (slot != kNone) {
            if (depth + 1 < frames_.size() && frames_[depth + 1].owner == slot) {
                ++depth;
                open = true;
            } else {
                node = &room_[slot].value;
            }
        } else if (!frame.structure && step.name == nullptr) {
            // One the sequence held before it was opened again, or none.
            const Value& owner =
                frame.owner == kRootSlot ? result_.GetValue() : room_[frame.owner].value;
            node = &owner.GetElement(step.index);
        } else {
            node = &Value::Empty();
        }
    }
    if (open) {
        openDepth = depth;
        return nullptr;
    }
    return node;
}

// A copy of the container open at `depth` as the tree would show it with
// everything read so far: its staged children, the open ones among them
// likewise.
Value TreeBuilder::Picture(std::size_t depth) const {
    Value inner;
    for (std::size_t level = frames_.size(); level-- > depth;) {
        const Frame& frame = frames_[level];
        Value picture;
        if (frame.structure) {
            picture.MakeStructure();
        } else {
            if (frame.kept != 0) {
                picture = frame.owner == kRootSlot ? result_.GetValue() : room_[frame.owner].value;
            }
            picture.MakeCollection();
        }
        const std::size_t end = ChildEnd(level);
        for (std::size_t slot = frame.start; slot < end; ++slot) {
            Value& child =
                frame.structure ? picture.Member(room_[slot].name->View()) : picture.Append();
            if (level + 1 < frames_.size() && frames_[level + 1].owner == slot) {
                child = inner;
            } else {
                child = room_[slot].value;
            }
        }
        inner = std::move(picture);
    }
    return inner;
}

void TreeBuilder::Alias(const yaml_event_t& event, std::size_t slot) {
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
    Value& node = Node(slot);
    if (anchor.isKey) {
        if (++aliasNodes_ > aliasBudget_) {
            Fail(
                FormatText("Cannot deserialize aliases expanding to more than %1 nodes. Alias "
                           "\"%2\". At line: %3 col: %4",
                           aliasBudget_, name, Line(event), Column(event)));
            return;
        }
        node.SetString(anchor.keyText);
        Finish(slot);
        return;
    }
    std::size_t openDepth = 0;
    const Value* source = Resolve(anchor, openDepth);
    Value picture;
    if (source == nullptr) {
        picture = Picture(openDepth);
        source = &picture;
    }
    if (!CountAliasNodes(*source)) {
        Fail(
            FormatText("Cannot deserialize aliases expanding to more than %1 nodes. Alias \"%2\". "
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
    Finish(slot);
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
    if (!rootOpen_) {
        return;  // the document's root is complete; the parser allows nothing more
    }
    if (event.type == YAML_SEQUENCE_END_EVENT || event.type == YAML_MAPPING_END_EVENT) {
        Shut();
        return;
    }
    if (!frames_.empty() && frames_.back().structure && frames_.back().pending == kNone) {
        // The position of a mapping key.
        switch (event.type) {
            case YAML_SCALAR_EVENT:
                Key(event);
                break;
            case YAML_SEQUENCE_START_EVENT:
                Fail(FormatText("Unexpected start of sequence. At line: %1 col: %2", Line(event),
                                Column(event)));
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
    switch (event.type) {
        case YAML_SCALAR_EVENT:
            Scalar(event, Target());
            break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
            Open(event, Target());
            break;
        case YAML_ALIAS_EVENT:
            Alias(event, Target());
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
    try {
        // Gone before the result is failed or handed out: what it still
        // stages belongs to the result's tree.
        TreeBuilder builder(result, length);
        parsed = yaml_parser_parse(&parser, &event) != 0;
        while (parsed && event.type != YAML_STREAM_END_EVENT && builder.Ok()) {
            builder.Handle(event);
            yaml_event_delete(&event);
            parsed = yaml_parser_parse(&parser, &event) != 0;
        }
    } catch (...) {
        yaml_event_delete(&event);
        yaml_parser_delete(&parser);
        throw;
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
