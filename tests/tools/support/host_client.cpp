/*
 * Builds clients for the loopback address; the HostProcess overload needs a host whose Start
 * succeeded, since the port is 0 before that.
 */
#include "tests/tools/support/host_client.h"

namespace Zarn::KelHost {

httplib::Client HostClient(int port, const std::string& token) {
    httplib::Client client("127.0.0.1", port);
    client.set_tcp_nodelay(true);
    if (!token.empty()) {
        client.set_bearer_token_auth(token);
    }
    return client;
}

httplib::Client HostClient(const HostProcess& host) {
    return HostClient(host.Port(), host.Token());
}

}  // namespace Zarn::KelHost
