#pragma once
// A TCP connection to a host under test that sends exactly the bytes a test
// gives it and reads the answers as they come, for requests an HTTP client
// library would not send (pipelined, malformed, slow, oversized).
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace Zarn::KelHost {

struct RawResponse {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

class RawConnection {
public:
    // To 127.0.0.1, or to [::1] when `ipv6`.
    explicit RawConnection(int port, bool ipv6 = false);
    ~RawConnection();
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool Connected() const { return fd_ >= 0; }
    int Fd() const { return fd_; }
    // Sends all of `bytes`; false when the host closed or reset the connection.
    bool Send(std::string_view bytes);
    // Reads until `count` whole answers arrived, the host closed, or `timeoutMs` passed.
    // `head`: they answer HEAD requests, so no body follows their headers.
    std::vector<RawResponse> Read(std::size_t count, int timeoutMs = 10000, bool head = false);
    // True when the host closes the connection within `timeoutMs` (what it sent is skipped).
    bool ClosedByHost(int timeoutMs);
    // Waits up to `timeoutMs` for more bytes; false on close or timeout.
    bool Receive(int timeoutMs) { return ReadMore(timeoutMs); }
    // Everything received so far, answers already read included.
    const std::string& Received() const { return received_; }

private:
    bool ReadMore(int timeoutMs);  // false on close or timeout
    bool TakeResponse(RawResponse& response, bool head);

    int fd_ = -1;
    bool closed_ = false;
    std::string received_;
    std::size_t parsed_ = 0;
};

// "GET /path HTTP/1.1" with the Host of `port` and the token, and `extra` header lines.
std::string RawRequest(const std::string& method, const std::string& path, int port,
                       const std::string& token, const std::string& extra = "",
                       const std::string& body = "");

}  // namespace Zarn::KelHost
