#pragma once
// Calls the loaded plug-in's endpoints the way a host does: the request
// operation and function context of the route record, a zeroed response,
// then the release operation the response carries. The answer is copied
// before it is released, so a Reply outlives the call. Calls may come from
// any number of threads at once.
//
//   PluginClient client(plugin);
//   Reply reply = client.Send("GetKelLicenseAgreementV1Agreements", 2,
//                             "/kel-license-agreement/v1/agreements");
#include <cstdint>
#include <map>
#include <string>

#include "loaded_plugin.h"
#include "runtime/abi/http_method_code.h"
#include "runtime/abi/route_records.h"
#include "test_value.h"

namespace Zarn::TestSupport {

struct Reply {
    bool reached = false;  // the route existed and answered
    bool failed = false;
    std::string errorText;
    std::uint32_t status = 0;
    TestValue result;
    bool releasedToZero = false;  // the release operation zeroed the record
};

class PluginClient {
public:
    // Reads the route records of the started plug-in's description.
    explicit PluginClient(const LoadedPlugin& plugin, std::uint32_t handle);

    bool HasFunction(const std::string& function) const { return routes_.count(function) != 0; }
    Reply Send(const std::string& function, Runtime::HttpMethod method,
               const std::string& path) const;

private:
    std::map<std::string, const Runtime::HostRouteDescription*> routes_;
    std::uint32_t handle_;
};

}  // namespace Zarn::TestSupport
