/*
 * Turns the plug-in's linked route records into a map by function name, then calls them one
 * request at a time. Send copies the answer into a Reply before it releases the response, and
 * afterwards checks what the release left behind. The map points into the plug-in's own records,
 * so a client is usable only while these exist.
 */
#include "plugin_client.h"

#include <array>
#include <cstring>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "unaligned.h"

namespace Zarn::TestSupport {

namespace {

bool AllZero(const Runtime::HostResponse& response) {
    std::array<unsigned char, sizeof(Runtime::HostResponse)> bytes{};
    std::memcpy(bytes.data(), &response, sizeof response);
    for (unsigned char b : bytes) {
        if (b != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace

PluginClient::PluginClient(const LoadedPlugin& plugin, std::uint32_t handle) : handle_(handle) {
    const Runtime::HostApiDescription* description = Copy(plugin.Interface().description);
    // Without a description the map stays empty and Send reports reached as false.
    if (description == nullptr) {
        return;
    }
    for (auto* f = description->functions; f != nullptr; f = f->next) {
        // The cast relies on the listed function record lying at the start of its route record. A
        // repeated name keeps the last record.
        routes_[f->name] = reinterpret_cast<const Runtime::HostRouteDescription*>(f);
    }
}

Reply PluginClient::Send(const std::string& function, Runtime::HttpMethod method,
                         const std::string& path) const {
    Reply reply;
    const auto found = routes_.find(function);
    if (found == routes_.end()) {
        return reply;
    }
    const Runtime::HostRouteDescription& route = *found->second;
    const auto operation = Copy(route.requestOperation);
    if (operation == nullptr) {
        return reply;
    }
    Runtime::HostRequest request{};
    request.method = static_cast<std::uint32_t>(method);
    request.path = path.c_str();
    request.functionContext = Copy(route.function.context);
    request.contentType = "";
    request.handle = handle_;
    Runtime::HostResponse response;
    std::memset(static_cast<void*>(&response), 0, sizeof response);
    operation(&response, &request);

    reply.reached = true;
    reply.failed = Copy(response.failed) != 0;
    if (const char* error = Copy(response.errorText); error != nullptr) {
        reply.errorText = error;
    }
    reply.status = Copy(response.status);
    reply.result = TestValue::CopyOf(response.result);
    // Runs last, since releasing may free the text and result copied above. Without a release
    // operation releasedToZero stays false.
    if (const auto release = Copy(response.release); release != nullptr) {
        release(&response);
        reply.releasedToZero = AllZero(response);
    }
    return reply;
}

}  // namespace Zarn::TestSupport
