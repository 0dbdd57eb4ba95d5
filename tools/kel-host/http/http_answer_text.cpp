/*
 * Turns an answer into the bytes sent to the client, either whole through AnswerText or piece by
 * piece as a stream. A stream opens with EventStreamHead, which announces the chunked coding, so
 * what follows it must be framed by ChunkText. Nothing is kept between calls; the order of the
 * pieces is up to the caller.
 */
#include "tools/kel-host/http/http_answer_text.h"

#include <cstdio>

namespace Zarn::KelHost {

const char* ReasonPhrase(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 201:
            return "Created";
        case 202:
            return "Accepted";
        case 204:
            return "No Content";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 409:
            return "Conflict";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 415:
            return "Unsupported Media Type";
        case 418:
            return "I'm a teapot";
        case 431:
            return "Request Header Fields Too Large";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            // Codes without a case of their own get a phrase by class: 429 gives "Client Error",
            // 502 "Server Error".
            return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
    }
}

namespace {

std::string StatusLine(int status) {
    return "HTTP/1.1 " + std::to_string(status) + " " + ReasonPhrase(status) + "\r\n";
}

void AppendHeaders(std::string& out, const HeaderList& headers) {
    for (const auto& [name, value] : headers) {
        out.append(name).append(": ").append(value).append("\r\n");
    }
}

}  // namespace

std::string AnswerText(const OutgoingAnswer& answer, bool head, bool close) {
    std::string out = StatusLine(answer.status);
    // A 204 has no body by definition, so it says nothing about one.
    const bool bodyless = answer.status == 204 || answer.status < 200;
    if (!bodyless) {
        if (!answer.body.empty() || head) {
            out += "Content-Type: " + answer.contentType + "\r\n";
        }
        // Written for an empty body too, as 0, so that a client on a kept connection knows where
        // the answer ends. For `head` it still counts the body that is left out.
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    AppendHeaders(out, answer.headers);
    if (close) {
        out += "Connection: close\r\n";
    }
    out += "\r\n";
    if (!head && !bodyless) {
        out += answer.body;
    }
    return out;
}

std::string EventStreamHead(const OutgoingAnswer& answer) {
    std::string out = StatusLine(200);
    out +=
        "Content-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Transfer-Encoding: chunked\r\n";
    AppendHeaders(out, answer.headers);
    out += "\r\n";
    return out;
}

// The size is hexadecimal and counts the data alone, without the line ends: 26 bytes give "1a".
// Empty data would come out as "0\r\n\r\n", the mark that ends the stream, so an event must not be
// passed empty.
std::string ChunkText(const std::string& data) {
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", data.size());
    return size + data + "\r\n";
}

}  // namespace Zarn::KelHost
