#include "runtime/rest/route_pattern.h"

namespace Zarn::Runtime {
namespace {

constexpr std::string_view kSegmentGroup = "([^/]*)";
constexpr std::string_view kAnyGroup = "(.*)";

bool IsEscapable(char c) noexcept {
    switch (c) {
        case '^':
        case '$':
        case '.':
        case '*':
        case '+':
        case '?':
        case '(':
        case ')':
        case '[':
        case ']':
        case '|':
        case '\\':
            return true;
        default:
            return false;
    }
}

// Characters that mean something unescaped in the ECMAScript grammar. Outside
// the two group forms none of them may appear bare.
bool IsSyntax(char c) noexcept {
    return IsEscapable(c) || c == '{' || c == '}';
}

// Reachability table: bit (step, position) is set when steps [step, end) can
// match input[position, size) exactly. Rows are laid out one after another.
class CompletionTable {
public:
    CompletionTable(std::size_t rows, std::size_t columns)
        : columns_(columns), bits_(rows * columns, false) {}

    bool Get(std::size_t row, std::size_t column) const { return bits_[row * columns_ + column]; }
    void Set(std::size_t row, std::size_t column) { bits_[row * columns_ + column] = true; }

private:
    std::size_t columns_;
    std::vector<bool> bits_;
};

}  // namespace

bool RoutePattern::InClass(StepKind kind, char c) noexcept {
    if (kind == StepKind::SegmentGroup) {
        return c != '/';
    }
    return c != '\n' && c != '\r';
}

RoutePattern RoutePattern::Compile(std::string_view pattern) {
    RoutePattern compiled;
    std::string literal;
    auto flushLiteral = [&] {
        if (!literal.empty()) {
            compiled.steps_.push_back(Step{StepKind::Literal, std::move(literal)});
            literal.clear();
        }
    };
    std::size_t i = 0;
    while (i < pattern.size()) {
        const char c = pattern[i];
        if (c == '\\') {
            if (i + 1 >= pattern.size() || !IsEscapable(pattern[i + 1])) {
                return RoutePattern{};
            }
            literal.push_back(pattern[i + 1]);
            i += 2;
        } else if (pattern.substr(i, kSegmentGroup.size()) == kSegmentGroup) {
            flushLiteral();
            compiled.steps_.push_back(Step{StepKind::SegmentGroup, {}});
            ++compiled.groupCount_;
            i += kSegmentGroup.size();
        } else if (pattern.substr(i, kAnyGroup.size()) == kAnyGroup) {
            flushLiteral();
            compiled.steps_.push_back(Step{StepKind::AnyGroup, {}});
            ++compiled.groupCount_;
            i += kAnyGroup.size();
        } else if (IsSyntax(c)) {
            return RoutePattern{};
        } else {
            literal.push_back(c);
            ++i;
        }
    }
    flushLiteral();
    compiled.valid_ = true;
    return compiled;
}

bool RoutePattern::FullMatch(std::string_view input,
                             std::vector<std::string_view>& captures) const {
    captures.clear();
    if (!valid_) {
        return false;
    }
    const std::size_t size = input.size();
    const std::size_t stepCount = steps_.size();

    // Filled from the last step backwards, so every step only looks at the
    // row after it. A group's row follows from the one to its right: it can
    // finish at p when the rest finishes at p (empty capture) or when
    // input[p] is in its class and the group itself can finish at p + 1.
    CompletionTable table(stepCount + 1, size + 1);
    table.Set(stepCount, size);
    for (std::size_t step = stepCount; step-- > 0;) {
        const Step& current = steps_[step];
        if (current.kind == StepKind::Literal) {
            const std::size_t length = current.literal.size();
            if (length > size) {
                continue;
            }
            for (std::size_t p = 0; p + length <= size; ++p) {
                if (table.Get(step + 1, p + length) &&
                    input.compare(p, length, current.literal) == 0) {
                    table.Set(step, p);
                }
            }
        } else {
            if (table.Get(step + 1, size)) {
                table.Set(step, size);
            }
            for (std::size_t p = size; p-- > 0;) {
                if (table.Get(step + 1, p) ||
                    (InClass(current.kind, input[p]) && table.Get(step, p + 1))) {
                    table.Set(step, p);
                }
            }
        }
    }
    if (!table.Get(0, 0)) {
        return false;
    }

    // Walk forwards taking the choice a backtracking matcher commits to:
    // a greedy group first runs to the end of its class, then gives back
    // characters until the rest can finish. The table says directly where
    // that is.
    captures.reserve(groupCount_);
    std::size_t position = 0;
    for (std::size_t step = 0; step < stepCount; ++step) {
        const Step& current = steps_[step];
        if (current.kind == StepKind::Literal) {
            position += current.literal.size();
            continue;
        }
        std::size_t end = position;
        while (end < size && InClass(current.kind, input[end])) {
            ++end;
        }
        while (!table.Get(step + 1, end)) {
            --end;  // stops at `position` at the latest: table.Get(step, position) holds
        }
        captures.push_back(input.substr(position, end - position));
        position = end;
    }
    return true;
}

}  // namespace Zarn::Runtime
