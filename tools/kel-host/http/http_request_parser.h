#pragma once
// Reads HTTP/1.1 requests from the bytes of one connection, as they come:
// one request at a time, the bytes after it left for the next (pipelining).
//
// Bounded everywhere, so that no client can make the host hold more than a
// few kilobytes for headers or more than the body limit for a body:
//   request line longer than maxTargetBytes           414
//   header lines together beyond maxHeaderBytes,
//   or more than maxHeaderCount of them                431
//   a body (Content-Length or chunked) beyond maxBodyBytes  413
// A request without Content-Length or Transfer-Encoding has an empty body.
// Malformed requests (bad request line, header syntax, folded lines, control
// bytes, conflicting or invalid lengths, both length and chunking) are 400;
// a transfer coding other than chunked is 501; an HTTP version other than
// 1.0 and 1.1 is 505. After a failure the connection cannot be read on.
#include <cstddef>
#include <string>

#include "tools/kel-host/http/http_exchange.h"

namespace Zarn::KelHost {

struct HttpLimits {
    std::size_t maxTargetBytes = 8 * 1024;
    std::size_t maxHeaderBytes = 32 * 1024;
    std::size_t maxHeaderCount = 100;
    std::size_t maxBodyBytes = 8 * 1024 * 1024;
};

class HttpRequestParser {
public:
    enum class State { Incomplete, Complete, Failed };

    explicit HttpRequestParser(const HttpLimits& limits = {}) : limits_(limits) {}

    // Takes bytes from `data` up to the end of the current request; returns how
    // many it used (the rest belongs to the next request).
    std::size_t Feed(const char* data, std::size_t size);

    State GetState() const { return state_; }
    // True once any byte of the current request arrived (blank lines before it aside).
    bool Started() const { return started_; }
    // True once the request line and headers are in.
    bool HeadersDone() const { return phase_ > Phase::Headers; }
    // The client waits for "100 Continue" before it sends the body.
    bool ExpectsContinue() const { return expectContinue_; }

    // Valid when Complete.
    const IncomingRequest& Request() const { return request_; }
    IncomingRequest TakeRequest() { return std::move(request_); }
    bool KeepAlive() const { return keepAlive_; }

    // Valid when Failed: the status to answer and why.
    int ErrorStatus() const { return errorStatus_; }
    const std::string& ErrorMessage() const { return errorMessage_; }

    // Ready for the next request on the same connection.
    void Reset();

private:
    enum class Phase { RequestLine, Headers, Body, ChunkSize, ChunkData, ChunkEnd, Trailers, Done };

    bool Fail(int status, std::string message);
    // Collects one line; true when `line_` holds a whole line (without its end).
    bool TakeLine(const char*& at, const char* end, std::size_t limit, int status,
                  const char* what);
    bool ParseRequestLine();
    bool ParseHeaderLine();
    bool FinishHeaders();
    bool ParseChunkSize();

    HttpLimits limits_;
    State state_ = State::Incomplete;
    Phase phase_ = Phase::RequestLine;
    std::string line_;
    bool lineDone_ = false;
    bool started_ = false;
    int blankLines_ = 0;
    std::size_t headerBytes_ = 0;
    std::size_t bodyLeft_ = 0;
    bool expectContinue_ = false;
    bool keepAlive_ = true;
    bool http10_ = false;
    IncomingRequest request_;
    int errorStatus_ = 0;
    std::string errorMessage_;
};

}  // namespace Zarn::KelHost
