/*
 * Translates a path template into pattern text in one pass. `kind` carries the state: None copies
 * literal text, the other kinds collect a parameter name until the closing brace emits the
 * capture. "/items/{id}" becomes "/items/([^/]*)" with one Segment parameter "id".
 */
#include "runtime/rest/route_template.h"

namespace Zarn::Runtime {
namespace {

// Braces are not listed because CompileRouteTemplate consumes them before it asks.
bool IsPatternSyntax(char c) noexcept {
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

std::string_view CaptureFor(RouteParameterKind kind) noexcept {
    switch (kind) {
        case RouteParameterKind::Segment:
            return "([^/]*)";
        case RouteParameterKind::Reserved:
            return "(.*)";
        case RouteParameterKind::Fragment:
            // The "#" stands outside the group, so the path must contain it but the captured value
            // leaves it out.
            return "#(.*)";
        case RouteParameterKind::None:
            break;
    }
    return {};
}

}  // namespace

RouteTemplate CompileRouteTemplate(std::string_view pathTemplate) {
    RouteTemplate result;
    result.pattern.reserve(pathTemplate.size() + 8);
    RouteParameterKind kind = RouteParameterKind::None;
    std::string name;
    for (char c : pathTemplate) {
        if (c == '{') {
            kind = RouteParameterKind::Segment;
        } else if (c == '}') {
            result.pattern.append(CaptureFor(kind));
            result.parameters.push_back(RouteParameter{kind, std::move(name)});
            kind = RouteParameterKind::None;
            // A moved-from string has an unspecified value, so it is emptied before the next name.
            name.clear();
        } else if (kind == RouteParameterKind::None) {
            if (IsPatternSyntax(c)) {
                result.pattern.push_back('\\');
            }
            result.pattern.push_back(c);
        } else if (kind == RouteParameterKind::Segment && name.empty() && c == '+') {
            // The marker counts only in first place: "{+rest}" is Reserved with the name "rest",
            // while "{a+b}" is a Segment named "a+b".
            kind = RouteParameterKind::Reserved;
        } else if (kind == RouteParameterKind::Segment && name.empty() && c == '#') {
            kind = RouteParameterKind::Fragment;
        } else {
            name.push_back(c);
        }
    }
    return result;
}

}  // namespace Zarn::Runtime
