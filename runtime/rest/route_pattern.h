#pragma once
// The matcher for route patterns. Request paths are outside input of any
// length, so the matcher must not recurse per character (the standard
// library's regex executor does, and a long path overflows the stack). It
// understands exactly what CompileRouteTemplate emits: literal characters
// (the twelve syntax characters escaped with a backslash), "([^/]*)" and
// "(.*)". Results equal an ECMAScript full match of the same pattern:
// greedy captures chosen in backtracking order, "." not matching "\n" or
// "\r". Time and memory are linear in the path length.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Zarn::Runtime {

class RoutePattern {
public:
    // An invalid pattern: it matches nothing.
    RoutePattern() = default;

    // Any construct outside the set above gives an invalid pattern; that is
    // a programming error in a registered template and must not crash a
    // request.
    [[nodiscard]] static RoutePattern Compile(std::string_view pattern);

    bool Valid() const noexcept { return valid_; }
    std::size_t GroupCount() const noexcept { return groupCount_; }

    // True when the whole input matches. Then `captures` holds one view into
    // `input` per group, in group order.
    [[nodiscard]] bool FullMatch(std::string_view input,
                                 std::vector<std::string_view>& captures) const;

private:
    enum class StepKind : unsigned char {
        Literal,
        // "([^/]*)"
        SegmentGroup,
        // "(.*)"
        AnyGroup,
    };

    struct Step {
        StepKind kind = StepKind::Literal;
        std::string literal;
    };

    static bool InClass(StepKind kind, char c) noexcept;

    std::vector<Step> steps_;
    std::size_t groupCount_ = 0;
    bool valid_ = false;
};

}  // namespace Zarn::Runtime
