/*
 * Compares header names and picks query parameters out of a request target by plain text search.
 * QueryParameter and WithoutQueryParameter both cut at the first '?' and share one walk over the
 * parts between '&' signs, so they agree on what a parameter is. Parameter names are compared as
 * sent, case included.
 */
#include "tools/kel-host/http/http_exchange.h"

namespace Zarn::KelHost {

// Folds only A to Z, whatever the locale; other bytes must be equal as they stand.
bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

const std::string* IncomingRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (EqualsNoCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

namespace {

// Calls `visit(parameter, key)` for every '&'-separated parameter of the query.
template <typename Visit>
void ForEachParameter(std::string_view query, Visit visit) {
    std::size_t start = 0;
    // Equality is allowed so that an empty query, or the empty part after a closing '&', is still
    // visited.
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string_view part = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        visit(part, part.substr(0, part.find('=')));
        if (amp == std::string_view::npos) {
            break;
        }
        start = amp + 1;
    }
}

}  // namespace

std::optional<std::string_view> QueryParameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    std::optional<std::string_view> found;
    ForEachParameter(target.substr(question + 1), [&](std::string_view part, std::string_view key) {
        // The first match wins, and a name without '=' is found with an empty value. The result
        // points into `target`, which must outlive it.
        if (!found && key == name) {
            found = key.size() < part.size() ? part.substr(key.size() + 1) : std::string_view();
        }
    });
    return found;
}

std::string WithoutQueryParameter(std::string_view target, std::string_view name) {
    const std::size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return std::string(target);
    }
    std::string kept;
    ForEachParameter(target.substr(question + 1), [&](std::string_view part, std::string_view key) {
        // Repeats go too: taking token out of "/?token=a&b=1&token=c" leaves "/?b=1".
        if (key == name) {
            return;
        }
        kept += kept.empty() ? "" : "&";
        kept += part;
    });
    std::string out(target.substr(0, question));
    if (!kept.empty()) {
        out += "?" + kept;
    }
    return out;
}

}  // namespace Zarn::KelHost
