// GCC 12 reports a false maybe-uninitialized inside the standard regex
// compiler at -O1 with sanitizers; the reference engine below needs it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "runtime/rest/route_pattern.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <random>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/rest/route_template.h"

namespace Zarn::Runtime {
namespace {

// Besides literal text, the valid rows use two group forms, "([^/]*)" and "(.*)". A backslash is
// accepted before the punctuation shown, but "\\d", "\\/" and a trailing backslash are refused.
TEST(RoutePatternTest, AcceptsOnlyWhatTheTemplateCompilerEmits) {
    struct CompileCase {
        const char* pattern;
        bool valid;
        std::size_t groups;
    };
    const CompileCase cases[] = {
        {"", true, 0},
        {"/a/b", true, 0},
        {"/a/([^/]*)/b", true, 1},
        {"/files/(.*)", true, 1},
        {"/doc#(.*)", true, 1},
        {"([^/]*)([^/]*)(.*)", true, 3},
        {"\\^\\$\\.\\*\\+\\?\\(\\)\\[\\]\\|\\\\", true, 0},
        {"/a#-_%,:", true, 0},
        // Other regular-expression constructs are refused.
        {"/a.b", false, 0},
        {"/a*", false, 0},
        {"^/a$", false, 0},
        {"/(a)", false, 0},
        {"/([^/]+)", false, 0},
        {"/(.+)", false, 0},
        {"/([^/]*", false, 0},
        {"/(.*", false, 0},
        {"/[ab]", false, 0},
        {"/a|b", false, 0},
        {"/a{2}", false, 0},
        {"/a}", false, 0},
        {"/a?", false, 0},
        {"\\d", false, 0},
        {"\\/", false, 0},
        {"/a\\", false, 0},
    };
    for (const CompileCase& c : cases) {
        const RoutePattern pattern = RoutePattern::Compile(c.pattern);
        EXPECT_EQ(pattern.Valid(), c.valid) << c.pattern;
        // An invalid pattern has no meaningful group count, so the zeros in those rows are not
        // checked.
        if (c.valid) {
            EXPECT_EQ(pattern.GroupCount(), c.groups) << c.pattern;
        }
    }
}

TEST(RoutePatternTest, InvalidPatternsMatchNothing) {
    // Starts with a leftover entry to show that a failed match empties the list instead of leaving
    // old captures to be read.
    std::vector<std::string_view> captures{"stale"};
    EXPECT_FALSE(RoutePattern::Compile("/a.b").FullMatch("/a.b", captures));
    EXPECT_TRUE(captures.empty());
    // A default-constructed pattern is invalid and rejects even empty input, while compiling ""
    // gives a valid pattern that matches it.
    EXPECT_FALSE(RoutePattern{}.FullMatch("", captures));
}

struct MatchCase {
    const char* pattern;
    // A std::string and not a C string, so that a row can contain a zero byte.
    std::string input;
    bool matches;
    std::vector<std::string> captures;
};

TEST(RoutePatternTest, FullMatchWithGreedyCaptures) {
    // Groups take as much as they can and give back what the rest needs. For "(.*)x(.*)y" on
    // "axbxcyy", the first group stops before the last "x" and holds "axb"; the second must leave
    // one "y" and holds "cy".
    const MatchCase cases[] = {
        {"/a/([^/]*)/b", "/a/x/b", true, {"x"}},
        {"/a/([^/]*)/b", "/a//b", true, {""}},
        {"/a/([^/]*)/b", "/a/x/y/b", false, {}},
        {"/a/([^/]*)/b", "/a/x/b/", false, {}},
        {"/a/([^/]*)/b", "x/a/x/b", false, {}},
        {"/a/([^/]*)", "/a/x?q=1", true, {"x?q=1"}},
        {"/f/(.*)", "/f/x/y/z", true, {"x/y/z"}},
        {"/f/(.*)", "/f/", true, {""}},
        // "." stops at line terminators; "[^/]" does not.
        {"/f/(.*)", "/f/a\nb", false, {}},
        {"/f/(.*)", "/f/a\rb", false, {}},
        {"/a/([^/]*)", "/a/x\ny", true, {"x\ny"}},
        {"/a/([^/]*)", std::string("/a/x\0y", 6), true, {std::string("x\0y", 3)}},
        {"/d#(.*)", "/d#p#q", true, {"p#q"}},
        {"/d#(.*)", "/d", false, {}},
        // Greedy, leftmost: the first group keeps as much as it can.
        {"(.*)/(.*)", "a/b/c", true, {"a/b", "c"}},
        {"(.*)(.*)", "abc", true, {"abc", ""}},
        {"([^/]*)([^/]*)", "abc", true, {"abc", ""}},
        {"([^/]*)b", "abab", true, {"aba"}},
        {"(.*)x(.*)y", "axbxcyy", true, {"axb", "cy"}},
        {"([^/]*)x(.*)", "ax/bx", true, {"a", "/bx"}},
        {"(.*)([^/]*)/", "a/b/", true, {"a/b", ""}},
        {"\\.\\(([^/]*)\\)", ".(v)", true, {"v"}},
        {"\\.\\(([^/]*)\\)", "x(v)", false, {}},
        {"", "", true, {}},
        {"", "a", false, {}},
        {"abc", "abc", true, {}},
        {"abc", "ab", false, {}},
    };
    for (const MatchCase& c : cases) {
        const RoutePattern pattern = RoutePattern::Compile(c.pattern);
        ASSERT_TRUE(pattern.Valid()) << c.pattern;
        std::vector<std::string_view> captures;
        EXPECT_EQ(pattern.FullMatch(c.input, captures), c.matches)
            << c.pattern << " on \"" << c.input << "\"";
        // The captures are views into c.input and are copied to strings for the comparison. When
        // nothing matches, the list must be empty.
        EXPECT_EQ(std::vector<std::string>(captures.begin(), captures.end()), c.captures)
            << c.pattern << " on \"" << c.input << "\"";
    }
}

// Templates and paths built from a small alphabet that is dense in the
// characters the pattern language cares about, so that short random inputs
// hit literal escapes, captures crossing "/" and "#", and line terminators.
class TemplateGenerator {
public:
    // A fixed seed repeats the same cases on one standard library. Another library may draw
    // different ones, because the standard does not fix how uniform_int_distribution maps the raw
    // numbers.
    explicit TemplateGenerator(unsigned seed) : random_(seed) {}

    // Keeps the template together with a recipe for paths that are likely to match it. The recipe
    // is a hint and not the expected result, which comes from the reference engine.
    struct Generated {
        std::string pathTemplate;
        // Pieces a matching path is built from: literal text, or a capture
        // to fill (kind 1 segment, 2 reserved, 3 fragment).
        std::vector<std::pair<int, std::string>> pieces;
    };

    Generated Template() {
        Generated generated;
        const int pieceCount = Pick(0, 5);
        for (int i = 0; i < pieceCount; ++i) {
            // Of ten equally likely values, 0 to 4 give literal text, 5 to 7 a capture, 8 a lone
            // closing brace and 9 an unclosed opening one.
            const int choice = Pick(0, 9);
            if (choice < 5) {
                std::string literal = Text(kLiteralAlphabet, Pick(1, 4));
                generated.pathTemplate += literal;
                generated.pieces.emplace_back(0, literal);
            } else if (choice < 8) {
                static const char* const kOpeners[] = {"{", "{+", "{#"};
                const int kind = Pick(1, 3);
                generated.pathTemplate += kOpeners[kind - 1];
                // The name may be empty or begin with an operator character. "{" followed by the
                // name "+" gives "{+}", which looks like a reserved capture although its piece is
                // recorded as kind 1.
                generated.pathTemplate += Text("nm+#.", Pick(0, 2));
                generated.pathTemplate += "}";
                generated.pieces.emplace_back(kind, "");
            } else if (choice == 8) {
                // Neither this nor the unclosed brace below records a piece, so paths are built as
                // if the brace were absent.
                generated.pathTemplate += "}";
            } else {
                generated.pathTemplate += "{x";
            }
        }
        return generated;
    }

    std::string Path(const Generated& generated) {
        std::string path;
        for (const auto& [kind, literal] : generated.pieces) {
            if (kind == 0) {
                path += literal;
            } else {
                // The "#" is literal text in the pattern and not part of the capture, as in
                // "/d#(.*)", so it has to be put in front of the filling.
                if (kind == 3) {
                    path += '#';
                }
                path += Text(kCaptureAlphabet, Pick(0, 4));
            }
        }
        // About one path in four is altered once or twice, which yields near misses that differ
        // from a likely match by a character or so.
        const int mutations = Pick(0, 3) == 0 ? Pick(1, 2) : 0;
        for (int i = 0; i < mutations; ++i) {
            // The position may equal the length. That is valid for an insertion at the end, but
            // erasing or overwriting needs an existing character, hence the checks in those cases.
            const std::size_t at = path.empty() ? 0 : Pick(0, static_cast<int>(path.size()));
            switch (Pick(0, 2)) {
                case 0:
                    path.insert(at, 1, kCaptureAlphabet[Pick(0, kCaptureAlphabet.size() - 1)]);
                    break;
                case 1:
                    if (at < path.size()) {
                        path.erase(at, 1);
                    }
                    break;
                default:
                    if (at < path.size()) {
                        path[at] = kLiteralAlphabet[Pick(0, kLiteralAlphabet.size() - 1)];
                    }
                    break;
            }
        }
        return path;
    }

private:
    // The alphabets contain a zero byte, so their views are given a length explicitly. Built from
    // the pointer alone, this one would end at the zero and lose "\xC3". Subtracting 1 removes
    // just the closing terminator.
    static constexpr char kLiteralCharacters[] = "ab/#.-%?^$*+()[]|\\\n\r\0\xC3";
    static constexpr char kCaptureCharacters[] = "ab/#?%+\n\r\0";
    static constexpr std::string_view kLiteralAlphabet{kLiteralCharacters,
                                                       sizeof(kLiteralCharacters) - 1};
    static constexpr std::string_view kCaptureAlphabet{kCaptureCharacters,
                                                       sizeof(kCaptureCharacters) - 1};

    // Both bounds are included, which is why callers pass an alphabet's size minus one.
    int Pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    int Pick(int low, std::size_t high) { return Pick(low, static_cast<int>(high)); }

    std::string Text(std::string_view alphabet, int length) {
        std::string text;
        for (int i = 0; i < length; ++i) {
            text += alphabet[Pick(0, alphabet.size() - 1)];
        }
        return text;
    }

    // All draws share this state, so adding, removing or reordering a Pick changes every case
    // generated after it.
    std::mt19937 random_;
};

// The reference is the standard library's ECMAScript engine, which is only
// safe on short inputs; the paths here stay below a few dozen characters.
TEST(RoutePatternTest, AgreesWithTheStandardEcmaScriptEngine) {
    TemplateGenerator generator(20261218);
    // 1500 templates with 40 paths give 60000 comparisons, and the final check wants more than a
    // quarter of them, over 15000, to be matches.
    std::size_t matched = 0;
    std::size_t compared = 0;
    for (int t = 0; t < 1500; ++t) {
        const TemplateGenerator::Generated generated = generator.Template();
        const RouteTemplate compiled = CompileRouteTemplate(generated.pathTemplate);
        const RoutePattern ours = RoutePattern::Compile(compiled.pattern);
        // Checks that the template compiler's output stays within what RoutePattern accepts, even
        // for odd names and unbalanced braces.
        ASSERT_TRUE(ours.Valid()) << "pattern \"" << compiled.pattern << "\"";
        const std::regex reference(compiled.pattern, std::regex::ECMAScript | std::regex::optimize);
        ASSERT_EQ(ours.GroupCount(), reference.mark_count()) << compiled.pattern;
        for (int p = 0; p < 40; ++p) {
            // Must be a named string that outlives the results: the smatch holds iterators into it
            // and the captures are views of it.
            const std::string path = generator.Path(generated);
            std::smatch expected;
            // regex_match requires the whole path to match, as FullMatch does; regex_search would
            // also accept a part of it.
            const bool expectedMatch = std::regex_match(path, expected, reference);
            std::vector<std::string_view> captures;
            const bool actualMatch = ours.FullMatch(path, captures);
            ++compared;
            ASSERT_EQ(actualMatch, expectedMatch)
                << "pattern \"" << compiled.pattern << "\" path \"" << path << "\"";
            if (!expectedMatch) {
                continue;
            }
            ++matched;
            // Entry 0 of the reference is the whole match, so its group g corresponds to
            // captures[g - 1].
            ASSERT_EQ(captures.size() + 1, expected.size()) << compiled.pattern;
            for (std::size_t g = 1; g < expected.size(); ++g) {
                const std::string_view capture = captures[g - 1];
                ASSERT_TRUE(expected[g].matched);
                // Compares positions as well as text, because two empty captures are equal as
                // strings wherever they lie in the path.
                ASSERT_EQ(static_cast<std::ptrdiff_t>(capture.data() - path.data()),
                          expected.position(g))
                    << "group " << g << " of \"" << compiled.pattern << "\" on \"" << path << "\"";
                ASSERT_EQ(capture, expected[g].str())
                    << "group " << g << " of \"" << compiled.pattern << "\" on \"" << path << "\"";
            }
        }
    }
    // Guard against a generator that only produces misses.
    EXPECT_GT(matched * 4, compared);
}

}  // namespace
}  // namespace Zarn::Runtime
