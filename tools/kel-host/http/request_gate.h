#pragma once
// What every request passes before the host looks at what it asks for, in
// this order:
//   Host and Origin at most once each (400, 403);
//   Host     must name the address the host listens on: 127.0.0.1, localhost
//            or [::1] (or the literal listening address) with the host's port,
//            so that a page whose name was rebound to 127.0.0.1 is refused (403);
//   Origin   when present, must be the host's own origin (403): another page
//            in the user's browser cannot drive it;
//   token    as "Authorization: Bearer TOKEN" or as the cookie the host sets,
//            unless the token is off (401; a browser asking for the page, with
//            Accept: text/html, gets a short page saying where to go instead of
//            JSON); the page's entry GET /?token=TOKEN
//            (the URL the host prints) is answered 303 with the cookie and the
//            same address without the token;
//   body     a state-changing request (anything but GET, HEAD, OPTIONS) carries
//            JSON, MessagePack, YAML or no body at all: what an HTML form can
//            send (forms, text/plain) is refused (415).
#include <optional>
#include <string>

#include "tools/kel-host/http/http_exchange.h"

namespace Zarn::KelHost {

struct GateSettings {
    std::string listenHost = "127.0.0.1";
    int port = 0;
    std::string token;  // empty: the token is off
};

class RequestGate {
public:
    explicit RequestGate(GateSettings settings);

    // The refusal, or nothing when the request may go on; `cookie` is set to a
    // Set-Cookie value when the answer should carry one.
    std::optional<OutgoingAnswer> Check(const IncomingRequest& request,
                                        std::optional<std::string>& cookie) const;

    // The cookie's name carries the port: cookies are shared by every port of a
    // host name, so two hosts must not overwrite each other's.
    const std::string& CookieName() const { return cookieName_; }

private:
    bool HostAllowed(const std::string& host) const;
    bool TokenOffered(const IncomingRequest& request, bool& fromQuery) const;

    GateSettings settings_;
    std::string cookieName_;
};

// True for the media types the plug-in and the host read a body in.
bool IsReadableBodyType(const std::string& contentType);

// True for GET, HEAD and OPTIONS.
bool IsSafeMethod(const std::string& method);

}  // namespace Zarn::KelHost
