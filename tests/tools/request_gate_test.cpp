/*
 * Pins down which HTTP requests the gate lets through and how it answers the others. Each gate is
 * built from an address, a port and a token, and requests made in memory go straight to Check, so
 * no socket is involved. Check returns an empty optional to let a request pass, otherwise the
 * finished answer: a refusal, or the 303 that swaps a token in the address for a cookie. The last
 * test takes the two query helpers by themselves.
 */
#include "tools/kel-host/http/request_gate.h"

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

// A row below derives a near miss from this value: kToken + "b" has the whole token as its prefix,
// so a comparison that stopped after 64 characters would accept it.
const std::string kToken(64, 'a');

// An omitted body becomes an empty string, which is how the table expresses a request without one.
// No header is added here, not even Host, so a row shows all that the gate gets to see.
IncomingRequest Request(std::string method, std::string target, HeaderList headers,
                        std::string body = "") {
    IncomingRequest request;
    request.method = std::move(method);
    request.target = std::move(target);
    request.headers = std::move(headers);
    request.body = std::move(body);
    return request;
}

// 0 when the gate lets the request through, else the status of its refusal.
int Verdict(const RequestGate& gate, const IncomingRequest& request) {
    // Check needs somewhere to put a cookie; the rows look at the status alone, so it is dropped
    // here. The 303 of the page's entry counts as a refusal too.
    std::optional<std::string> cookie;
    const auto refusal = gate.Check(request, cookie);
    return refusal ? refusal->status : 0;
}

TEST(RequestGate, RefusesForeignHostsOriginsMissingTokensAndFormBodies) {
    const RequestGate gate(GateSettings{"127.0.0.1", 8123, kToken});
    const std::pair<std::string, std::string> bearer{"Authorization", "Bearer " + kToken};
    const std::pair<std::string, std::string> host{"Host", "127.0.0.1:8123"};
    const std::pair<std::string, std::string> json{"Content-Type", "application/json"};
    struct Case {
        const char* what;
        IncomingRequest request;
        int status;
    };
    // Near misses sit beside the accepted forms. Port 81234 begins with 8123, so the Host has to
    // be compared to its end. A token in the address counts for GET / but gives 401 on HEAD, on a
    // page file or on an API path. A POST with neither type nor body passes, while a form type
    // gives 415 even with an empty body.
    const Case cases[] = {
        {"curl with the token", Request("GET", "/a", {host, bearer}), 0},
        {"the other loopback names", Request("GET", "/a", {{"Host", "LOCALHOST:8123"}, bearer}), 0},
        {"IPv6 loopback", Request("GET", "/a", {{"Host", "[::1]:8123"}, bearer}), 0},
        {"no Host at all", Request("GET", "/a", {bearer}), 400},
        {"DNS rebinding", Request("GET", "/a", {{"Host", "evil.example:8123"}, bearer}), 403},
        {"right name, other port", Request("GET", "/a", {{"Host", "127.0.0.1:8124"}, bearer}), 403},
        {"port left out", Request("GET", "/a", {{"Host", "127.0.0.1"}, bearer}), 403},
        {"a suffix is no match", Request("GET", "/a", {{"Host", "127.0.0.1:81234"}, bearer}), 403},
        {"own origin", Request("POST", "/q", {host, bearer, {"Origin", "http://127.0.0.1:8123"}}),
         0},
        {"foreign origin, even with the token",
         Request("POST", "/q", {host, bearer, {"Origin", "http://evil.example"}}), 403},
        {"opaque origin", Request("POST", "/q", {host, bearer, {"Origin", "null"}}), 403},
        {"other scheme", Request("GET", "/a", {host, bearer, {"Origin", "https://127.0.0.1:8123"}}),
         403},
        {"no token", Request("GET", "/a", {host}), 401},
        {"wrong token", Request("GET", "/a", {host, {"Authorization", "Bearer " + kToken + "b"}}),
         401},
        {"token of another scheme",
         Request("GET", "/a", {host, {"Authorization", "Basic " + kToken}}), 401},
        {"token in the page's entry", Request("GET", "/?token=" + kToken, {host}), 303},
        {"token in an API address",
         Request("POST", "/host/v1/region-locale?token=" + kToken, {host, json}, "{}"), 401},
        {"token in the address of a page file",
         Request("GET", "/page/page.js?token=" + kToken, {host}), 401},
        {"token in the event stream's address",
         Request("GET", "/host/v1/events?token=" + kToken, {host}), 401},
        {"HEAD of the entry with the token", Request("HEAD", "/?token=" + kToken, {host}), 401},
        {"Host twice", Request("GET", "/a", {host, bearer, {"host", "127.0.0.1:8123"}}), 400},
        {"own origin, then a foreign one",
         Request("POST", "/q",
                 {host,
                  bearer,
                  {"Origin", "http://127.0.0.1:8123"},
                  {"ORIGIN", "http://evil.example"}}),
         403},
        {"a JSON type in capitals",
         Request("POST", "/q", {host, bearer, {"Content-Type", "APPLICATION/JSON"}}, "{}"), 0},
        {"another parameter ending in token", Request("GET", "/?xtoken=" + kToken, {host}), 401},
        {"token in the cookie",
         Request("GET", "/a", {host, {"Cookie", "x=1; kel-host-token-8123=" + kToken}}), 0},
        {"the cookie of another port",
         Request("GET", "/a", {host, {"Cookie", "kel-host-token-9000=" + kToken}}), 401},
        {"JSON body", Request("POST", "/q", {host, bearer, json}, "{}"), 0},
        {"MessagePack body",
         Request("POST", "/q", {host, bearer, {"Content-Type", "application/x-msgpack"}}, "\x80"),
         0},
        {"YAML body with parameters",
         Request("POST", "/q",
                 {host, bearer, {"Content-Type", "application/x-yaml; charset=utf-8"}}, "a: 1"),
         0},
        {"no body at all", Request("POST", "/q", {host, bearer}), 0},
        {"text/plain as a form sends it",
         Request("POST", "/q", {host, bearer, {"Content-Type", "text/plain"}}, "{}"), 415},
        {"an empty form",
         Request("POST", "/q",
                 {host, bearer, {"Content-Type", "application/x-www-form-urlencoded"}}),
         415},
        {"multipart form",
         Request("DELETE", "/q",
                 {host, bearer, {"Content-Type", "multipart/form-data; boundary=x"}}, "--x--"),
         415},
        {"a body without a type", Request("PUT", "/q", {host, bearer}, "{}"), 415},
        {"a GET is no state change",
         Request("GET", "/a", {host, bearer, {"Content-Type", "text/plain"}}), 0},
    };
    // EXPECT keeps going after a failing row, and the row's description is printed because the two
    // statuses alone would not identify it.
    for (const Case& c : cases) {
        EXPECT_EQ(Verdict(gate, c.request), c.status) << c.what;
    }
}

// Follows one token through the swap: /?lang=de&token=... comes back as Location /?lang=de, so the
// other parameter survives, and the token moves into a cookie whose name carries the port 8123.
// Browsers do not separate cookies by port, so the name has to keep two hosts on one machine
// apart.
TEST(RequestGate, ThePagesEntryTradesTheTokenForACookieAndACleanAddress) {
    const RequestGate gate(GateSettings{"127.0.0.1", 8123, kToken});
    std::optional<std::string> cookie;
    const auto answer = gate.Check(
        Request("GET", "/?lang=de&token=" + kToken, {{"Host", "localhost:8123"}}), cookie);
    // Ends the test if the gate let the request pass, because the lines below dereference the
    // optional.
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 303);
    HeaderList expected = {
        {"Location", "/?lang=de"},
        {"Set-Cookie", "kel-host-token-8123=" + kToken + "; Path=/; HttpOnly; SameSite=Strict"},
        {"Cache-Control", "no-store"},
        {"Referrer-Policy", "no-referrer"}};
    EXPECT_EQ(answer->headers, expected);
    EXPECT_EQ(answer->body.find(kToken), std::string::npos);
    // The bearer header needs no cookie.
    EXPECT_FALSE(gate.Check(
        Request("GET", "/", {{"Host", "localhost:8123"}, {"Authorization", "Bearer " + kToken}}),
        cookie));
    EXPECT_FALSE(cookie);
}

// The HTML answer needs both the page's own address and an Accept that names text/html. Each
// request of the loop misses one of them: the first wants HTML at an API path, the second sends no
// Accept, the third accepts JSON. The status stays 401, but the body is JSON.
TEST(RequestGate, ThePageWithoutTheTokenSaysWhereToGo) {
    const RequestGate gate(GateSettings{"127.0.0.1", 8123, kToken});
    std::optional<std::string> cookie;
    const auto page = gate.Check(
        Request("GET", "/",
                {{"Host", "127.0.0.1:8123"}, {"Accept", "text/html,application/xhtml+xml"}}),
        cookie);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 401);
    EXPECT_EQ(page->contentType, "text/html; charset=utf-8");
    EXPECT_NE(page->body.find("the address it printed"), std::string::npos) << page->body;
    // Scripts keep their JSON, at the page's address too.
    for (const auto& [target, headers] :
         {std::pair<const char*, HeaderList>{"/host/v1/api",
                                             {{"Host", "127.0.0.1:8123"}, {"Accept", "text/html"}}},
          {"/", {{"Host", "127.0.0.1:8123"}}},
          {"/", {{"Host", "127.0.0.1:8123"}, {"Accept", "application/json"}}}}) {
        const auto api = gate.Check(Request("GET", target, headers), cookie);
        ASSERT_TRUE(api);
        EXPECT_EQ(api->status, 401);
        EXPECT_EQ(api->contentType, "application/json") << target;
        EXPECT_NE(api->body.find("\"httpStatus\""), std::string::npos) << api->body;
    }
}

TEST(RequestGate, WithoutATokenHostAndOriginAreStillChecked) {
    // An empty token in the settings turns the token check off: a request without credentials
    // passes, while a foreign Host or Origin still gives 403.
    const RequestGate gate(GateSettings{"127.0.0.1", 8123, ""});
    EXPECT_EQ(Verdict(gate, Request("GET", "/a", {{"Host", "127.0.0.1:8123"}})), 0);
    EXPECT_EQ(Verdict(gate, Request("GET", "/a", {{"Host", "evil.example"}})), 403);
    EXPECT_EQ(
        Verdict(gate, Request("POST", "/a",
                              {{"Host", "127.0.0.1:8123"}, {"Origin", "http://evil.example"}})),
        403);
    // An empty offered token never matches an empty one.
    const RequestGate guarded(GateSettings{"127.0.0.1", 8123, kToken});
    EXPECT_EQ(Verdict(guarded, Request("GET", "/?token=", {{"Host", "127.0.0.1:8123"}})), 401);
}

TEST(RequestGate, QueryParametersAreFoundAndLeftOutExactly) {
    EXPECT_EQ(QueryParameter("/p?a=1&token=xy&b", "token").value_or("-"), "xy");
    EXPECT_FALSE(QueryParameter("/p?tokens=1", "token"));
    EXPECT_FALSE(QueryParameter("/p", "token"));
    // Removing a parameter takes one separator with it, so a=1&token=xy&b becomes a=1&b. The
    // question mark goes too once no parameter is left.
    EXPECT_EQ(WithoutQueryParameter("/p?a=1&token=xy&b", "token"), "/p?a=1&b");
    EXPECT_EQ(WithoutQueryParameter("/p?token=xy", "token"), "/p");
    EXPECT_EQ(WithoutQueryParameter("/p?tokenx=1", "token"), "/p?tokenx=1");
}

}  // namespace
}  // namespace Zarn::KelHost
