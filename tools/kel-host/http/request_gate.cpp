/*
 * Decides for one request at a time whether it may go on to the host's handlers.
 * RequestGate::Check tests the Host and Origin headers, then the token, then the type of the body,
 * and returns the answer to send instead, or nothing to let the request pass. The order matters,
 * since the Origin is compared with a Host already found valid. The token may come in the
 * Authorization header, in a cookie named after the port or, for the start page alone, in the
 * address, which leads to a redirect that sets the cookie.
 */
#include "tools/kel-host/http/request_gate.h"

#include <array>

#include "tools/kel-host/http/access_token.h"
#include "tools/kel-host/http/error_answer.h"

namespace Zarn::KelHost {
namespace {

// Strips spaces and tabs only. The result is a view into the caller's text and must not outlive
// it; text made of blanks alone becomes empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// The value of cookie `name` in a Cookie header ("a=1; b=2").
std::optional<std::string_view> CookieValue(std::string_view header, std::string_view name) {
    // For `b` in "a=1; b=2", the first pair ends at the semicolon at index 3, the search goes on
    // at 4, and the trimmed pair "b=2" gives "2". The first match wins, names are compared with
    // case, and only the first equals sign splits, so a value may contain more of them.
    std::size_t start = 0;
    while (start < header.size()) {
        const std::size_t semicolon = header.find(';', start);
        const std::string_view pair =
            Trim(header.substr(start, semicolon == std::string_view::npos ? std::string_view::npos
                                                                          : semicolon - start));
        const std::size_t equals = pair.find('=');
        if (equals != std::string_view::npos && Trim(pair.substr(0, equals)) == name) {
            return Trim(pair.substr(equals + 1));
        }
        if (semicolon == std::string_view::npos) {
            break;
        }
        start = semicolon + 1;
    }
    return std::nullopt;
}

// Check sends this page with a policy that allows inline styles and nothing else, so a script or
// an image added here would not load without changing that header too.
constexpr const char* kNoTokenPage =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    "<meta name=\"viewport\" content=\"width=device-width\"><title>kel-host</title>"
    "<style>body{font-family:sans-serif;max-width:36em;margin:2em auto;padding:0 1em}</style>"
    "</head><body><h1>This page needs the host's address</h1>"
    "<p>kel-host lets in only the browser that opened the address it printed when it "
    "started, the one that ends in <code>?token=...</code>. Open that address, or run "
    "<code>kel-host token</code> to see the token.</p></body></html>\n";

// Header names are compared without case, so "Host" and "host" count as two of the same.
std::size_t HeaderCount(const IncomingRequest& request, std::string_view name) {
    std::size_t count = 0;
    for (const auto& header : request.headers) {
        count += EqualsNoCase(header.first, name) ? 1 : 0;
    }
    return count;
}

}  // namespace

// Compared with case, as HTTP methods are: "get" does not count, and Check then applies the body
// rule to it.
bool IsSafeMethod(const std::string& method) {
    return method == "GET" || method == "HEAD" || method == "OPTIONS";
}

bool IsReadableBodyType(const std::string& contentType) {
    static constexpr std::array<std::string_view, 8> kTypes = {
        "application/json",      "application/vnd.api+json",
        "application/x-msgpack", "application/msgpack",
        "application/x-yaml",    "application/yaml",
        "text/x-yaml",           "text/yaml"};
    // Parameters are cut off first: "application/json; charset=utf-8" is compared by its first 16
    // characters. Without a semicolon `find` gives npos, and the minimum turns that into the whole
    // length.
    const std::string_view media =
        Trim(std::string_view(contentType)
                 .substr(0, std::min(contentType.find(';'), contentType.size())));
    for (const std::string_view type : kTypes) {
        if (EqualsNoCase(media, type)) {
            return true;
        }
    }
    return false;
}

// Cookies are shared between the ports of one host name, so the port in the name keeps two hosts
// on the same machine from overwriting each other's. It is read from settings_, as the parameter
// has been moved from; settings_ must therefore be declared before cookieName_.
RequestGate::RequestGate(GateSettings settings)
    : settings_(std::move(settings)),
      cookieName_("kel-host-token-" + std::to_string(settings_.port)) {}

bool RequestGate::HostAllowed(const std::string& host) const {
    const std::string port = std::to_string(settings_.port);
    std::vector<std::string> names = {"127.0.0.1", "localhost", "[::1]"};
    const std::string& listen = settings_.listenHost;
    // The wildcard addresses say where to listen but are no name a client would use, so they add
    // nothing. An IPv6 address gets the brackets it has in a Host header: "fe80::1" becomes
    // "[fe80::1]".
    if (listen != "0.0.0.0" && listen != "::" && !listen.empty()) {
        names.push_back(listen.find(':') != std::string::npos && listen.front() != '['
                            ? "[" + listen + "]"
                            : listen);
    }
    for (const std::string& name : names) {
        // With port 8080, "localhost:8080" matches and plain "localhost" does not; the port may be
        // missing only when it is 80, the default for http.
        if (EqualsNoCase(host, std::string(name).append(":").append(port)) ||
            (settings_.port == 80 && EqualsNoCase(host, name))) {
            return true;
        }
    }
    return false;
}

bool RequestGate::TokenOffered(const IncomingRequest& request, bool& fromQuery) const {
    fromQuery = false;
    if (const std::string* authorization = request.Header("Authorization")) {
        const std::string_view value = Trim(*authorization);
        constexpr std::string_view kBearer = "Bearer ";
        // The scheme is matched without case. Trimming has already cut a bare "Bearer " to six
        // characters, so it fails the length test. A wrong token here is not final; the cookies
        // are still tried.
        if (value.size() > kBearer.size() &&
            EqualsNoCase(value.substr(0, kBearer.size()), kBearer) &&
            SameToken(Trim(value.substr(kBearer.size())), settings_.token)) {
            return true;
        }
    }
    // Goes through all headers because a request may carry several Cookie lines, and the token can
    // be in any of them.
    for (const auto& [name, value] : request.headers) {
        if (EqualsNoCase(name, "Cookie")) {
            const auto cookie = CookieValue(value, cookieName_);
            if (cookie && SameToken(*cookie, settings_.token)) {
                return true;
            }
        }
    }
    // A token in an address ends up in histories and logs: only the page's
    // entry takes it, to trade it for the cookie at once.
    const auto query = QueryParameter(request.target, "token");
    if (query && request.method == "GET" && request.Path() == "/" &&
        SameToken(*query, settings_.token)) {
        // Set only when neither header nor cookie carried the token, so Check redirects just the
        // requests that depend on the address.
        fromQuery = true;
        return true;
    }
    return false;
}

std::optional<OutgoingAnswer> RequestGate::Check(const IncomingRequest& request,
                                                 std::optional<std::string>& cookie) const {
    cookie.reset();
    // Two of either could be read one way here and another way by whatever
    // stands between the browser and the host.
    if (HeaderCount(request, "Host") > 1) {
        return ErrorAnswer(400, "kel-host: the request names its Host more than once");
    }
    if (HeaderCount(request, "Origin") > 1) {
        return ErrorAnswer(403, "kel-host: the request carries more than one Origin; refused");
    }
    const std::string* host = request.Header("Host");
    if (host == nullptr) {
        return ErrorAnswer(400, "kel-host: the request names no Host");
    }
    if (!HostAllowed(*host)) {
        return ErrorAnswer(403, "kel-host: Host '" + *host +
                                    "' is not this host's address; it answers only to "
                                    "127.0.0.1, localhost or [::1] with port " +
                                    std::to_string(settings_.port));
    }
    if (const std::string* origin = request.Header("Origin")) {
        if (!EqualsNoCase(*origin, "http://" + *host)) {
            return ErrorAnswer(403, "kel-host: requests from the origin '" + *origin +
                                        "' are refused; only pages of http://" + *host +
                                        " may call this host");
        }
    }
    // With no token configured this block is skipped, and the Host, Origin and body checks are
    // what remains.
    if (!settings_.token.empty()) {
        bool fromQuery = false;
        if (!TokenOffered(request, fromQuery)) {
            OutgoingAnswer refusal = ErrorAnswer(
                401,
                "kel-host: this host wants its token, as 'Authorization: Bearer TOKEN' or by "
                "opening the URL it printed (the only address that may carry it); `kel-host "
                "token` prints it");
            // HTTP requires this header on a 401, to name the scheme the client should use.
            refusal.headers.emplace_back("WWW-Authenticate", "Bearer realm=\"kel-host\"");
            const std::string* accept = request.Header("Accept");
            if (request.method == "GET" && request.Path() == "/" && accept != nullptr &&
                accept->find("text/html") != std::string::npos) {
                // A browser at the page's address: words for a person, not JSON.
                refusal.contentType = "text/html; charset=utf-8";
                refusal.body = kNoTokenPage;
                refusal.headers.emplace_back("Content-Security-Policy",
                                             "default-src 'none'; style-src 'unsafe-inline'");
            }
            return refusal;
        }
        if (fromQuery) {
            // The cookie, and the same page again without the token in its address.
            OutgoingAnswer redirect;
            // After a 303 the browser fetches the new address with GET, now sending the cookie,
            // which TokenOffered accepts. HttpOnly hides it from scripts, and SameSite=Strict
            // keeps it off requests coming from other sites.
            redirect.status = 303;
            redirect.headers = {
                {"Location", WithoutQueryParameter(request.target, "token")},
                {"Set-Cookie",
                 cookieName_ + "=" + settings_.token + "; Path=/; HttpOnly; SameSite=Strict"},
                {"Cache-Control", "no-store"},
                {"Referrer-Policy", "no-referrer"},
            };
            return redirect;
        }
    }
    if (!IsSafeMethod(request.method)) {
        const std::string* type = request.Header("Content-Type");
        const bool typed = type != nullptr && !Trim(*type).empty();
        // A listed type passes even with an empty body, and a missing or blank type passes only
        // with one. A POST marked "text/plain" gets 415 whether or not it carries bytes.
        if ((typed && !IsReadableBodyType(*type)) || (!typed && !request.body.empty())) {
            return ErrorAnswer(
                415, "kel-host: a " + request.method +
                         " carries JSON (application/json), MessagePack (application/x-msgpack), "
                         "YAML (application/x-yaml) or no body at all, not " +
                         (typed ? "'" + *type + "'" : std::string("a body without a type")));
        }
    }
    return std::nullopt;
}

}  // namespace Zarn::KelHost
