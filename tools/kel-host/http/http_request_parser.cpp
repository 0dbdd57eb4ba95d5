/*
 * Builds one request from bytes that may arrive in pieces of any size. Feed runs a state machine:
 * request line, headers, then a body of known length, chunks followed by trailers, or no body.
 * TakeLine gathers text lines across calls, the Parse methods check them and choose the next
 * phase, and FinishHeaders decides how the body is framed. Fail stops the loop through state_,
 * which is why Feed can ignore what the Parse methods return. Reset must come between one request
 * and the next.
 */
#include "tools/kel-host/http/http_request_parser.h"

#include <cstring>

namespace Zarn::KelHost {
namespace {

// Empty lines a client may send ahead of a request line before it counts as garbage.
constexpr int kMaxLeadingBlankLines = 8;
constexpr std::size_t kMaxChunkLine = 1024;

bool IsTokenChar(unsigned char c) {
    if (c >= '0' && c <= '9') {
        return true;
    }
    if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
        return true;
    }
    // strchr also matches the closing zero of its list, so a zero byte has to be ruled out
    // separately.
    return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != 0;
}

bool IsToken(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        if (!IsTokenChar(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

std::string_view TrimSpace(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

// Splits a comma-separated header value into its trimmed, non-empty items.
template <typename Visit>
void ForEachItem(std::string_view value, Visit visit) {
    std::size_t start = 0;
    while (start <= value.size()) {
        const std::size_t comma = value.find(',', start);
        const std::string_view item = TrimSpace(value.substr(
            start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
        if (!item.empty()) {
            visit(item);
        }
        if (comma == std::string_view::npos) {
            break;
        }
        start = comma + 1;
    }
}

}  // namespace

// Clears what belongs to one request, so that a kept connection can carry another. A new
// per-request field must be cleared here too, or it leaks into the following request.
void HttpRequestParser::Reset() {
    state_ = State::Incomplete;
    phase_ = Phase::RequestLine;
    line_.clear();
    lineDone_ = false;
    started_ = false;
    blankLines_ = 0;
    headerBytes_ = 0;
    bodyLeft_ = 0;
    expectContinue_ = false;
    keepAlive_ = true;
    http10_ = false;
    request_ = IncomingRequest{};
    errorStatus_ = 0;
    errorMessage_.clear();
}

// Returns false so that a parsing step can end with it in one statement. Keep-alive goes off
// because after a malformed request there is no telling where the next one would begin.
bool HttpRequestParser::Fail(int status, std::string message) {
    state_ = State::Failed;
    errorStatus_ = status;
    errorMessage_ = "kel-host: " + std::move(message);
    keepAlive_ = false;
    return false;
}

// Appends to line_ up to the next newline and moves `at` past what it took. False means that the
// line has not ended yet or that it failed; state_ tells which. A finished line stays in line_,
// without its line end, until the next call clears it. With a limit of 10, ten bytes and a CR make
// 11 and pass, while 12 are refused even before a newline is seen.
bool HttpRequestParser::TakeLine(const char*& at, const char* end, std::size_t limit, int status,
                                 const char* what) {
    if (lineDone_) {
        line_.clear();
        lineDone_ = false;
    }
    const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
    const char* stop = newline == nullptr ? end : static_cast<const char*>(newline);
    line_.append(at, static_cast<std::size_t>(stop - at));
    at = newline == nullptr ? end : stop + 1;
    // The limit counts the line's end too: a line of exactly `limit` bytes still fits.
    if (line_.size() > limit + 1) {
        return Fail(status,
                    std::string(what) + " is longer than " + std::to_string(limit) + " bytes");
    }
    if (newline == nullptr) {
        return false;
    }
    if (!line_.empty() && line_.back() == '\r') {
        line_.pop_back();
    }
    lineDone_ = true;
    return true;
}

// Returns how many bytes it used, which is fewer than `size` when the request completes or fails
// early. The rest belongs to what follows on the connection, so the caller must keep it and offer
// it again after Reset; until then Feed takes nothing.
std::size_t HttpRequestParser::Feed(const char* data, std::size_t size) {
    const char* at = data;
    const char* const end = data + size;
    while (state_ == State::Incomplete && at < end) {
        switch (phase_) {
            case Phase::RequestLine: {
                // started_ confines this to bytes ahead of the request. Without it, a request line
                // whose CR LF arrives in a separate call would lose its end here and run into the
                // first header.
                if (!started_ && (*at == '\r' || *at == '\n')) {
                    // Blank lines ahead of a request are allowed, a few of them.
                    if (*at == '\n' && ++blankLines_ > kMaxLeadingBlankLines) {
                        Fail(400, "the connection sent blank lines instead of a request");
                        break;
                    }
                    ++at;
                    break;
                }
                started_ = true;
                // The extra 32 bytes hold the method, both spaces and the version; GET with
                // HTTP/1.1 needs 13 of them. ParseRequestLine then checks the target's own limit
                // exactly.
                if (!TakeLine(at, end, limits_.maxTargetBytes + 32, 414, "the request line")) {
                    break;
                }
                ParseRequestLine();
                break;
            }
            case Phase::Headers:
            case Phase::Trailers: {
                // Headers and trailers draw on one allowance. The total can pass the limit, since
                // a line that just fits still adds two for its line end, and a plain subtraction
                // would then wrap to a huge number. With nothing left, the empty closing line
                // still fits.
                const std::size_t left = limits_.maxHeaderBytes > headerBytes_
                                             ? limits_.maxHeaderBytes - headerBytes_
                                             : 0;
                if (!TakeLine(at, end, left, 431, "the header section")) {
                    break;
                }
                headerBytes_ += line_.size() + 2;
                if (line_.empty()) {
                    if (phase_ == Phase::Headers) {
                        FinishHeaders();
                    } else {
                        phase_ = Phase::Done;
                        state_ = State::Complete;
                    }
                    break;
                }
                ParseHeaderLine();
                break;
            }
            case Phase::Body:
            case Phase::ChunkData: {
                // Takes no more than the body still lacks, leaving later bytes for the next step.
                // bodyLeft_ is above zero on entry, because FinishHeaders and ParseChunkSize
                // choose these phases only for sizes above zero.
                const std::size_t take = std::min(bodyLeft_, static_cast<std::size_t>(end - at));
                request_.body.append(at, take);
                at += take;
                bodyLeft_ -= take;
                if (bodyLeft_ == 0) {
                    if (phase_ == Phase::Body) {
                        phase_ = Phase::Done;
                        state_ = State::Complete;
                    } else {
                        phase_ = Phase::ChunkEnd;
                    }
                }
                break;
            }
            case Phase::ChunkSize:
                if (TakeLine(at, end, kMaxChunkLine, 400, "a chunk size line")) {
                    ParseChunkSize();
                }
                break;
            case Phase::ChunkEnd:
                if (TakeLine(at, end, kMaxChunkLine, 400, "the end of a chunk")) {
                    // The line end must come right after the data: a size of 3 followed by "abcd"
                    // leaves "d" here.
                    if (!line_.empty()) {
                        Fail(400, "a chunk is longer than its size says");
                    } else {
                        phase_ = Phase::ChunkSize;
                    }
                }
                break;
            case Phase::Done:
                state_ = State::Complete;
                break;
        }
    }
    return static_cast<std::size_t>(at - data);
}

bool HttpRequestParser::ParseRequestLine() {
    const std::string_view line = line_;
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    // Cutting at the first and last space leaves stray spaces in the target, where the byte check
    // refuses them: "GET /a b HTTP/1.1" gives the target "/a b".
    if (first == std::string_view::npos || first == last) {
        return Fail(400, "the request line is not 'METHOD TARGET HTTP/1.1'");
    }
    const std::string_view method = line.substr(0, first);
    const std::string_view target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!IsToken(method)) {
        return Fail(400, "the request method is not a token");
    }
    if (target.size() > limits_.maxTargetBytes) {
        return Fail(414, "the request target is longer than " +
                             std::to_string(limits_.maxTargetBytes) + " bytes");
    }
    if (target.empty() || (target.front() != '/' && target != "*")) {
        return Fail(400, "the request target must be a path beginning with /");
    }
    for (const char c : target) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F) {
            return Fail(400, "the request target holds a byte that must be percent-encoded");
        }
    }
    if (version == "HTTP/1.1") {
        http10_ = false;
    } else if (version == "HTTP/1.0") {
        http10_ = true;
    } else if (version.rfind("HTTP/", 0) == 0) {
        return Fail(505, "only HTTP/1.1 and HTTP/1.0 are spoken here");
    } else {
        return Fail(400, "the request line does not end in an HTTP version");
    }
    request_.method.assign(method);
    request_.target.assign(target);
    phase_ = Phase::Headers;
    return true;
}

bool HttpRequestParser::ParseHeaderLine() {
    const std::string_view line = line_;
    // front() needs a non-empty line; Feed deals with the empty one before it calls this.
    if (line.front() == ' ' || line.front() == '\t') {
        return Fail(400, "folded header lines are not accepted");
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) {
        return Fail(400, "a header line is not 'Name: value'");
    }
    const std::string_view value = TrimSpace(line.substr(colon + 1));
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F) {
            return Fail(400, "a header value holds a control byte");
        }
    }
    if (phase_ == Phase::Trailers) {
        return true;  // read and bounded, but not used
    }
    if (request_.headers.size() >= limits_.maxHeaderCount) {
        return Fail(431, "more than " + std::to_string(limits_.maxHeaderCount) + " headers");
    }
    request_.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    return true;
}

bool HttpRequestParser::FinishHeaders() {
    keepAlive_ = !http10_;
    bool chunked = false;
    bool sawCoding = false;
    bool sawLength = false;
    bool sawHost = false;
    std::size_t length = 0;
    for (const auto& [name, value] : request_.headers) {
        if (EqualsNoCase(name, "Host")) {
            if (sawHost) {
                return Fail(400, "the request names its Host twice");
            }
            sawHost = true;
        } else if (EqualsNoCase(name, "Connection")) {
            ForEachItem(value, [&](std::string_view item) {
                if (EqualsNoCase(item, "close")) {
                    keepAlive_ = false;
                } else if (EqualsNoCase(item, "keep-alive") && http10_) {
                    keepAlive_ = true;
                }
            });
        } else if (EqualsNoCase(name, "Transfer-Encoding")) {
            // `chunked` outlives this one header, so a second header that names a coding is
            // refused just like "chunked, chunked" or "gzip, chunked".
            bool supported = true;
            ForEachItem(value, [&](std::string_view item) {
                // Chunked must be the one and last coding; none other is spoken here.
                supported = supported && !chunked && EqualsNoCase(item, "chunked");
                chunked = chunked || EqualsNoCase(item, "chunked");
                sawCoding = true;
            });
            if (!supported) {
                return Fail(501, "only the chunked transfer coding is understood");
            }
        } else if (EqualsNoCase(name, "Content-Length")) {
            bool valid = true;
            // Repeated lengths must agree, within one value or across headers: "5, 5" is 5, "5, 6"
            // is refused. With a limit of 100, "999" goes 9, 99, 101 and stays there however many
            // digits follow, so it ends in the 413 below rather than wrapping.
            ForEachItem(value, [&](std::string_view item) {
                std::size_t parsed = 0;
                for (const char c : item) {
                    if (c < '0' || c > '9') {
                        valid = false;
                        return;
                    }
                    // Saturates just past the limit, which is all that matters then.
                    parsed = std::min(parsed * 10 + static_cast<std::size_t>(c - '0'),
                                      limits_.maxBodyBytes + 1);
                }
                if (sawLength && parsed != length) {
                    valid = false;
                }
                sawLength = true;
                length = parsed;
            });
            if (!valid || TrimSpace(value).empty()) {
                return Fail(400, "Content-Length is not one decimal number");
            }
        } else if (EqualsNoCase(name, "Expect")) {
            expectContinue_ = EqualsNoCase(TrimSpace(value), "100-continue");
        } else if (EqualsNoCase(name, "Content-Type")) {
            request_.contentType = value;
        }
    }
    // Two framings could put the end of the body in two places, so the request is refused rather
    // than one of them preferred. HTTP/1.0 has no chunked coding, so a request of that version
    // naming one ends here as well.
    if (sawCoding && (sawLength || http10_)) {
        return Fail(400, "a request may not carry both Transfer-Encoding and Content-Length");
    }
    if (sawLength && length > limits_.maxBodyBytes) {
        return Fail(413,
                    "the body is larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
    }
    if (chunked) {
        phase_ = Phase::ChunkSize;
    } else if (sawLength && length > 0) {
        request_.body.reserve(length);
        bodyLeft_ = length;
        phase_ = Phase::Body;
    } else {
        // With no body to come, there is nothing a client could be told to continue with.
        expectContinue_ = false;
        phase_ = Phase::Done;
        state_ = State::Complete;
    }
    return true;
}

// Reads the size up to any ';' and ignores the extension after it. Size 0 marks the last chunk and
// leads to the trailers, whose empty line completes the request.
bool HttpRequestParser::ParseChunkSize() {
    std::string_view line = line_;
    line = line.substr(0, line.find(';'));
    line = TrimSpace(line);
    if (line.empty()) {
        return Fail(400, "a chunk size is missing");
    }
    std::size_t size = 0;
    // Earlier chunks count against the limit too. The difference cannot fall below zero, because
    // each accepted chunk fitted the room left at the time.
    const std::size_t room = limits_.maxBodyBytes - request_.body.size();
    for (const char c : line) {
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
            digit = (c | 0x20) - 'a' + 10;
        }
        if (digit < 0) {
            return Fail(400, "a chunk size is not hexadecimal");
        }
        size = size * 16 + static_cast<std::size_t>(digit);
        // Checked after each digit, so a long run of them stops early. "1a" goes 1, then 1 * 16 +
        // 10 = 26; with a limit of 100 and 80 bytes held, room is 20 and the second digit brings
        // the 413.
        if (size > room) {
            return Fail(
                413, "the body is larger than " + std::to_string(limits_.maxBodyBytes) + " bytes");
        }
    }
    if (size == 0) {
        phase_ = Phase::Trailers;
    } else {
        bodyLeft_ = size;
        phase_ = Phase::ChunkData;
    }
    return true;
}

}  // namespace Zarn::KelHost
