#include "tools/kel-host/http/route_match.h"

#include <string_view>
#include <vector>

namespace Zarn::KelHost {
namespace {

std::vector<std::string_view> Segments(std::string_view path) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    if (!path.empty() && path.front() == '/') {
        start = 1;
    }
    while (start <= path.size()) {
        const std::size_t slash = path.find('/', start);
        const std::size_t end = slash == std::string_view::npos ? path.size() : slash;
        out.push_back(path.substr(start, end - start));
        if (slash == std::string_view::npos) {
            break;
        }
        start = slash + 1;
    }
    return out;
}

bool IsCapture(std::string_view segment) {
    return segment.size() >= 2 && segment.front() == '{' && segment.back() == '}';
}

// -1 when it does not match, else the number of literal segments.
int Score(const std::string& pathTemplate, const std::string& path) {
    if (pathTemplate.find('{') == std::string::npos) {
        return pathTemplate == path ? 1000 : -1;
    }
    const auto pattern = Segments(pathTemplate);
    const auto pieces = Segments(path);
    int literals = 0;
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (IsCapture(pattern[i]) && pattern[i][1] == '+') {
            return i < pieces.size() ? literals : -1;
        }
        if (i >= pieces.size()) {
            return -1;
        }
        if (IsCapture(pattern[i])) {
            if (pieces[i].empty()) {
                return -1;
            }
            continue;
        }
        if (pattern[i] != pieces[i]) {
            return -1;
        }
        ++literals;
    }
    return pattern.size() == pieces.size() ? literals : -1;
}

bool IsRest(std::string_view segment) {
    return IsCapture(segment) && segment[1] == '+';
}

}  // namespace

bool TemplatesOverlap(const std::string& first, const std::string& second) {
    if (first.empty() || second.empty()) {
        return false;
    }
    const auto a = Segments(first);
    const auto b = Segments(second);
    for (std::size_t i = 0; i < a.size() || i < b.size(); ++i) {
        const bool aRest = i < a.size() && IsRest(a[i]);
        const bool bRest = i < b.size() && IsRest(b[i]);
        if (aRest || bRest) {
            return (aRest || i < a.size()) && (bRest || i < b.size());
        }
        if (i >= a.size() || i >= b.size()) {
            return false;
        }
        const bool aCapture = IsCapture(a[i]);
        const bool bCapture = IsCapture(b[i]);
        if (aCapture && bCapture) {
            continue;
        }
        if (aCapture || bCapture) {
            if ((aCapture ? b[i] : a[i]).empty()) {
                return false;  // a capture never matches an empty segment
            }
            continue;
        }
        if (a[i] != b[i]) {
            return false;
        }
    }
    return true;
}

bool RoutesOverlap(const FunctionModel& first, const FunctionModel& second) {
    if (first.handleRequest == nullptr || second.handleRequest == nullptr) {
        return false;
    }
    const bool anyMethod = first.method == HttpMethod::None || second.method == HttpMethod::None;
    if (!anyMethod) {
        if (first.method != second.method) {
            return false;
        }
        if (first.method == HttpMethod::Custom && first.customMethod != second.customMethod) {
            return false;
        }
    }
    return TemplatesOverlap(first.pathTemplate, second.pathTemplate);
}

bool MatchPathTemplate(const std::string& pathTemplate, const std::string& path) {
    return Score(pathTemplate, path) >= 0;
}

const FunctionModel* FindRoute(const ApiModel& api, const std::string& method,
                               const std::string& path) {
    const FunctionModel* best = nullptr;
    int bestScore = -1;
    for (const FunctionModel& function : api.functions) {
        if (function.handleRequest == nullptr) {
            continue;
        }
        if (function.method == HttpMethod::Custom) {
            if (function.customMethod != method) {
                continue;
            }
        } else if (function.method != HttpMethod::None && MethodName(function.method) != method) {
            continue;
        }
        const int score = Score(function.pathTemplate, path);
        if (score > bestScore) {
            best = &function;
            bestScore = score;
        }
    }
    return best;
}

}  // namespace Zarn::KelHost
