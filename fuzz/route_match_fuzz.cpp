// Differential fuzzing of the route engine: a generated path template is
// compiled, a generated path is matched by our linear matcher and by
// std::regex (ECMAScript, optimize, full match), and the match result and
// every capture must agree. std::regex recurses per character and backtracks
// exponentially in the number of groups, so paths compared against it stay
// short and templates hold at most four captures; kilobyte paths are checked
// against our matcher alone, which must still split them consistently.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/rest/compiled_route.h"
#include "runtime/rest/percent_decode.h"
#include "runtime/rest/route_info.h"
#include "runtime/rest/route_pattern.h"
#include "runtime/rest/route_template.h"

namespace {

using namespace Zarn::Runtime;

void Require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "route_match fuzz: %s\n", what);
        std::abort();
    }
}

// Bytes that mean something to the template compiler, the regex grammar, the
// two capture classes or percent decoding.
constexpr std::string_view kLiteralBytes = "ab/.-_~%+()[]*?^$|\\\n\r#12F{}";
constexpr std::string_view kPathBytes = "ab/.%+#?\n\r2Fx";
constexpr std::size_t kMaxCaptures = 4;
constexpr std::size_t kMaxComparedPath = 16;

struct Piece {
    bool capture = false;
    RouteParameterKind kind = RouteParameterKind::None;
    std::string text;  // the literal, or the parameter name
};

char Pick(FuzzedDataProvider& in, std::string_view from) {
    return from[in.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

// Balanced templates only: literal runs never hold braces, captures are
// "{name}", "{+name}" or "{#name}".
std::vector<Piece> ConsumeTemplate(FuzzedDataProvider& in) {
    std::vector<Piece> pieces;
    std::size_t captures = 0;
    const std::size_t count = in.ConsumeIntegralInRange<std::size_t>(1, 8);
    for (std::size_t i = 0; i < count && in.remaining_bytes() > 0; ++i) {
        Piece piece;
        if (captures < kMaxCaptures && in.ConsumeBool()) {
            piece.capture = true;
            piece.kind = static_cast<RouteParameterKind>(in.ConsumeIntegralInRange<int>(1, 3));
            const std::size_t nameLength = in.ConsumeIntegralInRange<std::size_t>(0, 2);
            for (std::size_t n = 0; n < nameLength; ++n) {
                piece.text.push_back(Pick(in, "abc"));
            }
            ++captures;
        } else {
            const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(1, 4);
            for (std::size_t n = 0; n < length; ++n) {
                const char c = Pick(in, kLiteralBytes);
                if (c != '{' && c != '}') {
                    piece.text.push_back(c);
                }
            }
        }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

std::string TemplateText(const std::vector<Piece>& pieces) {
    std::string text;
    for (const Piece& piece : pieces) {
        if (!piece.capture) {
            text += piece.text;
            continue;
        }
        text += '{';
        if (piece.kind == RouteParameterKind::Reserved) {
            text += '+';
        } else if (piece.kind == RouteParameterKind::Fragment) {
            text += '#';
        }
        text += piece.text;
        text += '}';
    }
    return text;
}

// Mostly an instance of the template (so that matches happen), with random
// edits so that near misses happen too.
std::string ConsumePath(FuzzedDataProvider& in, const std::vector<Piece>& pieces) {
    std::string path;
    for (const Piece& piece : pieces) {
        if (!piece.capture) {
            path += piece.text;
        } else {
            if (piece.kind == RouteParameterKind::Fragment) {
                path += '#';
            }
            const std::size_t length = in.ConsumeIntegralInRange<std::size_t>(0, 4);
            for (std::size_t n = 0; n < length; ++n) {
                path.push_back(Pick(in, kPathBytes));
            }
        }
    }
    const std::size_t edits = in.ConsumeIntegralInRange<std::size_t>(0, 2);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = in.ConsumeIntegralInRange<std::size_t>(0, path.size());
        switch (in.ConsumeIntegralInRange<int>(0, 2)) {
            case 0:
                path.insert(path.begin() + at, Pick(in, kPathBytes));
                break;
            case 1:
                if (at < path.size()) {
                    path.erase(path.begin() + at);
                }
                break;
            default:
                if (at < path.size()) {
                    path[at] = Pick(in, kPathBytes);
                }
                break;
        }
    }
    return path;
}

// Our matcher against std::regex on the same pattern text.
void CompareWithRegex(const std::string& pattern, const RoutePattern& ours, std::string_view path) {
    std::vector<std::string_view> captures;
    const bool matched = ours.FullMatch(path, captures);

    std::regex regex;
    try {
        regex.assign(pattern, std::regex::ECMAScript | std::regex::optimize);
    } catch (const std::regex_error&) {
        Require(!ours.Valid(), "our matcher accepts a pattern that std::regex rejects");
        return;
    }
    Require(ours.Valid(), "our matcher rejects a pattern that std::regex accepts");
    Require(ours.GroupCount() == regex.mark_count(), "group counts differ");

    std::match_results<std::string_view::const_iterator> groups;
    bool expected = false;
    try {
        expected = std::regex_match(path.begin(), path.end(), groups, regex);
    } catch (const std::regex_error&) {
        return;  // std::regex gave up (complexity or stack); nothing to compare
    }
    Require(matched == expected, "match result differs from std::regex");
    if (!matched) {
        return;
    }
    Require(captures.size() == ours.GroupCount(), "wrong number of captures");
    for (std::size_t n = 0; n < captures.size(); ++n) {
        const std::string_view want =
            groups[n + 1].matched
                ? std::string_view(&*groups[n + 1].first,
                                   static_cast<std::size_t>(groups[n + 1].length()))
                : std::string_view();
        Require(captures[n] == want, "capture differs from std::regex");
    }
}

// Literals and captures, laid end to end in template order, must rebuild the
// path exactly; the path parameters must be the decoded captures by name.
void CheckSplit(const std::vector<Piece>& pieces, const CompiledRoute& route,
                std::string_view path) {
    std::vector<std::string_view> captures;
    const bool matched = route.pattern.FullMatch(path, captures);
    PathParameters parameters;
    Require(MatchRoute(path, route, parameters) == matched, "MatchRoute differs from FullMatch");
    if (!matched) {
        Require(parameters.empty(), "parameters stored for a path that does not match");
        return;
    }
    std::string rebuilt;
    PathParameters expected;
    std::size_t next = 0;
    for (const Piece& piece : pieces) {
        if (!piece.capture) {
            rebuilt += piece.text;
            continue;
        }
        Require(next < captures.size(), "fewer captures than parameters");
        const std::string_view capture = captures[next++];
        if (piece.kind == RouteParameterKind::Fragment) {
            rebuilt += '#';
        }
        if (piece.kind == RouteParameterKind::Segment) {
            Require(capture.find('/') == std::string_view::npos, "a segment capture holds '/'");
        } else {
            Require(capture.find_first_of("\r\n") == std::string_view::npos,
                    "a rest capture holds a line break");
        }
        rebuilt += capture;
        expected.insert_or_assign(piece.text, PercentDecode(capture));
    }
    Require(next == captures.size(), "more captures than parameters");
    Require(rebuilt == path, "literals and captures do not rebuild the path");
    Require(parameters == expected, "path parameters differ from the decoded captures");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider in(data, size);
    const bool rawTemplate = in.ConsumeBool();

    if (rawTemplate) {
        // Any template bytes (stray and nested braces included) must compile
        // to a pattern both engines read the same way.
        const std::string text = in.ConsumeRandomLengthString(40);
        const std::string path = in.ConsumeRandomLengthString(kMaxComparedPath);
        const RouteTemplate parsed = CompileRouteTemplate(text);
        if (parsed.parameters.size() > kMaxCaptures) {
            return 0;
        }
        CompareWithRegex(parsed.pattern, RoutePattern::Compile(parsed.pattern), path);
        return 0;
    }

    const std::vector<Piece> pieces = ConsumeTemplate(in);
    const std::string text = TemplateText(pieces);
    std::string path = ConsumePath(in, pieces);
    // Exhausted input reads as 0, so the rare case is the 7.
    const bool longPath = in.ConsumeIntegralInRange<int>(0, 7) == 7;

    RouteInfo info;
    info.pathTemplate = text;
    const CompiledRoute route = CompileRoute(info, text);
    if (route.literal) {
        PathParameters parameters;
        Require(MatchRoute(path, route, parameters) == (path == text), "literal route mismatch");
        Require(parameters.empty(), "a literal route stored parameters");
        return 0;
    }
    Require(route.pattern.Valid(), "a balanced template gave an invalid pattern");
    const RouteTemplate parsed = CompileRouteTemplate(text);

    if (longPath) {
        // Repeat the path to a kilobyte: our matcher alone, linear.
        const std::string unit = path.empty() ? std::string("a") : path;
        while (path.size() < 1024) {
            path += unit;
        }
    } else {
        path.resize(std::min(path.size(), kMaxComparedPath));
        CompareWithRegex(parsed.pattern, route.pattern, path);
    }
    CheckSplit(pieces, route, path);
    return 0;
}
