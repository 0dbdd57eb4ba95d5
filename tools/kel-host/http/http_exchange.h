#pragma once
// One request as the host received it and the answer it gives, whatever
// carried them (the HTTP front door, `kel-host call`, a fuzz target).
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace Zarn::KelHost {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct IncomingRequest {
    std::string method;
    std::string target;  // path with its query, as received
    HeaderList headers;
    std::string contentType;
    std::string body;

    // The first header of that name (names compare without case), if any.
    const std::string* Header(std::string_view name) const;
    std::string Path() const { return target.substr(0, target.find('?')); }
};

struct OutgoingAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    HeaderList headers;        // beyond Content-Type and Content-Length
    bool eventStream = false;  // the front door turns the connection into the event stream
};

bool EqualsNoCase(std::string_view a, std::string_view b);

// The value of query parameter `name` in `target`, taken as it is (no decoding).
std::optional<std::string_view> QueryParameter(std::string_view target, std::string_view name);

// `target` without the query parameter `name`, for logs that must not show it.
std::string WithoutQueryParameter(std::string_view target, std::string_view name);

}  // namespace Zarn::KelHost
