#include "tests/tools/support/raw_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

namespace Zarn::KelHost {

RawConnection::RawConnection(int port, bool ipv6) {
    fd_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    sockaddr_in address{};
    sockaddr_in6 address6{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address6.sin6_family = AF_INET6;
    address6.sin6_port = htons(static_cast<std::uint16_t>(port));
    address6.sin6_addr = in6addr_loopback;
    const int connected =
        ipv6 ? ::connect(fd_, reinterpret_cast<sockaddr*>(&address6), sizeof address6)
             : ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (connected != 0) {
        ::close(fd_);
        fd_ = -1;
        return;
    }
    const int yes = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
}

RawConnection::~RawConnection() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool RawConnection::Send(std::string_view bytes) {
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; the SIGPIPE raised
        // otherwise would end the test program. send may accept only part of the bytes, hence the
        // loop.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

bool RawConnection::ReadMore(int timeoutMs) {
    if (closed_ || fd_ < 0) {
        return false;
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) {
        return false;
    }
    char buffer[65536];
    const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
    if (got <= 0) {
        // Zero is an orderly close and a negative result an error such as a reset; both are final.
        // A timeout above leaves closed_ unset, so a later call can still receive.
        closed_ = true;
        return false;
    }
    received_.append(buffer, static_cast<std::size_t>(got));
    return true;
}

bool RawConnection::TakeResponse(RawResponse& response, bool head) {
    // The search starts after the answers already taken. parsed_ and `response` change only when a
    // whole answer is there, so after false the same call can be repeated once more bytes have
    // come.
    const std::size_t headEnd = received_.find("\r\n\r\n", parsed_);
    if (headEnd == std::string::npos) {
        return false;
    }
    const std::string lines = received_.substr(parsed_, headEnd - parsed_);
    RawResponse r;
    if (lines.rfind("HTTP/1.1 ", 0) != 0) {
        return false;
    }
    // Skips the 9 characters of "HTTP/1.1 ", and atoi stops at the next blank: "HTTP/1.1 404 Not
    // Found" gives 404.
    r.status = std::atoi(lines.c_str() + 9);
    std::size_t line = lines.find("\r\n");
    // `line` stands on the CR LF in front of a header, so the header's text starts 2 characters
    // later.
    while (line != std::string::npos) {
        const std::size_t next = lines.find("\r\n", line + 2);
        const std::string text =
            lines.substr(line + 2, next == std::string::npos ? std::string::npos : next - line - 2);
        const std::size_t colon = text.find(':');
        if (colon != std::string::npos) {
            std::string name = text.substr(0, colon);
            for (char& c : name) {
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            }
            r.headers[name] = text.substr(text.find_first_not_of(' ', colon + 1));
        }
        line = next;
    }
    std::size_t length = 0;
    // An answer to HEAD may state the length a GET would have had; waiting for that many bytes
    // would hang until the timeout. Without the header the length is 0.
    if (auto it = r.headers.find("content-length"); it != r.headers.end() && !head) {
        length = std::strtoul(it->second.c_str(), nullptr, 10);
    }
    // The 4 is the blank line's CR LF CR LF: with headEnd 100 and a length of 20, 124 bytes must
    // be there.
    if (received_.size() < headEnd + 4 + length) {
        return false;
    }
    r.body = received_.substr(headEnd + 4, length);
    parsed_ = headEnd + 4 + length;
    response = std::move(r);
    return true;
}

std::vector<RawResponse> RawConnection::Read(std::size_t count, int timeoutMs, bool head) {
    std::vector<RawResponse> responses;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (responses.size() < count) {
        RawResponse response;
        if (TakeResponse(response, head)) {
            // An interim "100 Continue" is not an answer.
            if (response.status != 100) {
                responses.push_back(std::move(response));
            }
            // Goes back to the buffer before waiting on the socket, since the next answer may
            // already have been received.
            continue;
        }
        // The time left is worked out anew for each wait, so a host that trickles bytes cannot
        // stretch the total beyond `timeoutMs`.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !ReadMore(static_cast<int>(left.count()))) {
            break;
        }
    }
    return responses;
}

bool RawConnection::ClosedByHost(int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!closed_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        // The result is not needed: bytes, a close and a timeout are told apart by the loop's own
        // conditions.
        ReadMore(static_cast<int>(left.count()));
    }
    return true;
}

std::string RawRequest(const std::string& method, const std::string& path, int port,
                       const std::string& token, const std::string& extra,
                       const std::string& body) {
    std::string request =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    if (!token.empty()) {
        request += "Authorization: Bearer " + token + "\r\n";
    }
    // `extra` goes in unchanged, so each header line in it must bring its own CR LF.
    request += extra;
    // An empty body sends no Content-Length; a test that wants one, or a false one, can put it in
    // `extra`.
    if (!body.empty()) {
        request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    }
    return request + "\r\n" + body;
}

}  // namespace Zarn::KelHost
