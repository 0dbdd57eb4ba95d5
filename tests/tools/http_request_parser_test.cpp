/*
 * Feeds raw HTTP text to the request parser and checks the requests, the refusal statuses and the
 * connection flags that come out. Most cases go through ParseAll, which acts as the connection: it
 * keeps unread bytes, calls Feed, looks at the state, and takes the finished request before
 * resetting the parser for the next one. The same text is fed in pieces of several sizes, because
 * the result must not depend on where the bytes are cut. The last test calls the parser directly,
 * since it needs the flags that are known once the headers are read.
 */
#include "tools/kel-host/http/http_request_parser.h"

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

// What came out of one byte stream. Requests finished before a failure stay in the list, and an
// errorStatus of 0 means that nothing was refused.
struct Parsed {
    std::vector<IncomingRequest> requests;
    int errorStatus = 0;
};

// Feeds `bytes` in pieces of `piece` bytes and collects every request, as a
// connection would.
Parsed ParseAll(const std::string& bytes, std::size_t piece, const HttpLimits& limits = {}) {
    Parsed parsed;
    // One parser lives through all the pieces, so a half-read line or chunk has to survive from
    // one Feed to the next.
    HttpRequestParser parser(limits);
    std::string pending;
    // `piece` must not be 0, or `at` would never advance. The last piece may be shorter, as substr
    // stops at the end of the text. A refusal ends the loop, and the remaining bytes are not fed.
    for (std::size_t at = 0; at < bytes.size() && parsed.errorStatus == 0; at += piece) {
        pending += bytes.substr(at, piece);
        // One piece can hold several requests, so feeding goes on until the bytes run out or the
        // parser wants more.
        while (!pending.empty()) {
            const std::size_t used = parser.Feed(pending.data(), pending.size());
            // Only the bytes that Feed reports as used are dropped; what follows a finished
            // request stays for the next round.
            pending.erase(0, used);
            if (parser.GetState() == HttpRequestParser::State::Failed) {
                parsed.errorStatus = parser.ErrorStatus();
                break;
            }
            if (parser.GetState() != HttpRequestParser::State::Complete) {
                // A parser that is neither failed nor complete must have used everything it was
                // given. This loop relies on that: bytes left here would be offered again together
                // with the next piece.
                EXPECT_TRUE(pending.empty());
                break;
            }
            // The request is taken out before Reset, which readies the parser for the bytes that
            // follow.
            parsed.requests.push_back(parser.TakeRequest());
            parser.Reset();
        }
    }
    return parsed;
}

TEST(HttpRequestParser, SplitsPipelinedRequestsWhereverTheBytesBreak) {
    const std::string bytes =
        "POST /a?x=1 HTTP/1.1\r\nHost: h\r\nContent-Type: application/json\r\n"
        "Content-Length: 7\r\n\r\n{\"a\":1}"
        "\r\n"  // a stray line end between requests is allowed
        "POST /b HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
        "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nTrailer: t\r\n\r\n"
        "GET /c HTTP/1.1\nHost: h\n\n"  // bare line feeds
        "POST /d HTTP/1.1\r\nHost: h\r\n\r\n";
    // Pieces of one byte cut at every possible place, 2 and 7 cut inside line ends and chunks at
    // shifting offsets, and the full size puts all four requests into one Feed.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, bytes.size()}) {
        const Parsed parsed = ParseAll(bytes, piece);
        ASSERT_EQ(parsed.errorStatus, 0) << piece;
        ASSERT_EQ(parsed.requests.size(), 4u) << piece;
        EXPECT_EQ(parsed.requests[0].target, "/a?x=1");
        EXPECT_EQ(parsed.requests[0].body, "{\"a\":1}");
        EXPECT_EQ(parsed.requests[0].contentType, "application/json");
        // The chunks of 3 and 2 bytes join to "abc" + "de"; the chunk extension and the trailer
        // leave no trace in the body.
        EXPECT_EQ(parsed.requests[1].body, "abcde") << piece;
        EXPECT_EQ(parsed.requests[2].method, "GET");
        // The header was sent as "Host", so the lookup must ignore case.
        EXPECT_EQ(*parsed.requests[2].Header("host"), "h");
        EXPECT_EQ(parsed.requests[3].method, "POST");
        // With neither a length nor chunking the body is empty, and the request is complete at the
        // blank line without waiting for more bytes.
        EXPECT_EQ(parsed.requests[3].body, "");
    }
}

TEST(HttpRequestParser, RefusesWhatIsMalformedOrTooLarge) {
    // Limits small enough for short texts to cross them: a target of 1 + 64 = 65 bytes against 64,
    // five headers against 4, and a body of 17 against 16.
    HttpLimits limits;
    limits.maxTargetBytes = 64;
    limits.maxHeaderBytes = 256;
    limits.maxHeaderCount = 4;
    limits.maxBodyBytes = 16;
    const std::string host = "Host: h\r\n";
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    // Some of these texts stop in the middle of a line, so the refusal has to come while the line
    // is still growing. The chunked body over the limit is refused at its second size line, as 9 +
    // 8 = 17, before that chunk's data arrives. Lengths too big for 64 bits are still numbers, so
    // they count as too large (413), not malformed (400).
    const Case cases[] = {
        {"no version", "GET /\r\n\r\n", 400},
        {"HTTP/2", "GET / HTTP/2.0\r\n\r\n", 505},
        {"absolute target", "GET http://x/ HTTP/1.1\r\n\r\n", 400},
        {"a space in the target", "GET /a b HTTP/1.1\r\n\r\n", 400},
        {"a raw byte in the target", "GET /\xff HTTP/1.1\r\n\r\n", 400},
        {"a method that is no token", "G(T / HTTP/1.1\r\n\r\n", 400},
        {"a long target", "GET /" + std::string(64, 'a') + " HTTP/1.1\r\n\r\n", 414},
        {"a very long request line", "GET /" + std::string(4096, 'a'), 414},
        {"too many headers", "GET / HTTP/1.1\r\n" + host + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n",
         431},
        {"a header section too large", "GET / HTTP/1.1\r\nA: " + std::string(300, 'x'), 431},
        {"a space before the colon", "GET / HTTP/1.1\r\nA : 1\r\n\r\n", 400},
        {"a folded line", "GET / HTTP/1.1\r\nA: 1\r\n 2\r\n\r\n", 400},
        {"a control byte", "GET / HTTP/1.1\r\nA: 1\x01\r\n\r\n", 400},
        {"two Hosts", "GET / HTTP/1.1\r\n" + host + host + "\r\n", 400},
        {"a body too large", "POST / HTTP/1.1\r\nContent-Length: 17\r\n\r\n", 413},
        {"a huge length", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n",
         413},
        {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", 400},
        {"two different lengths",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
        {"an empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", 400},
        {"length and chunking",
         "POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"chunking in HTTP/1.0", "POST / HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
        {"gzip", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
        {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n", 501},
        {"chunks beyond the limit",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n123456789\r\n8\r\n", 413},
        {"a chunk size too large to count",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nffffffffffffffffffff\r\n", 413},
        {"a chunk size that is no number",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400},
        {"a chunk longer than said",
         "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1\r\nab\r\n", 400},
        {"endless blank lines", std::string(40, '\n'), 400},
    };
    for (const Case& c : cases) {
        // The status must be the same byte by byte and in one go. A parser that merely waits for
        // more input leaves errorStatus at 0 and fails the case.
        for (const std::size_t piece : {std::size_t{1}, c.bytes.size()}) {
            EXPECT_EQ(ParseAll(c.bytes, piece, limits).errorStatus, c.status)
                << c.what << " (pieces of " << piece << ")";
        }
    }
}

TEST(HttpRequestParser, TellsKeepAliveAndExpectContinue) {
    struct Case {
        const char* bytes;
        bool keepAlive;
        bool expectsContinue;
    };
    // HTTP/1.1 keeps the connection open unless told to close, and HTTP/1.0 closes it unless asked
    // to keep it.
    const Case cases[] = {
        {"GET / HTTP/1.1\r\n\r\n", true, false},
        {"GET / HTTP/1.1\r\nConnection: close\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\n\r\n", false, false},
        {"GET / HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", true, false},
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n", true, true},
        {"POST / HTTP/1.1\r\nExpect: 100-continue\r\n\r\n", true, false},  // nothing to wait for
    };
    for (const Case& c : cases) {
        HttpRequestParser parser;
        const std::string bytes = c.bytes;
        // The first Expect case announces two body bytes that never come, so the flags must be
        // readable before the request is complete.
        parser.Feed(bytes.data(), bytes.size());
        EXPECT_TRUE(parser.HeadersDone()) << c.bytes;
        EXPECT_EQ(parser.KeepAlive(), c.keepAlive) << c.bytes;
        EXPECT_EQ(parser.ExpectsContinue(), c.expectsContinue) << c.bytes;
    }
}

}  // namespace
}  // namespace Zarn::KelHost
