#pragma once
// The services the host offers to the plug-ins behind SendRequest (and, for
// scripting, behind the HTTP front door). Their routes are declared with the
// host's others (http/host_routes.h), each with its operation here:
//   GET  /data-store/v1/install-settings/{key}   the stored value (empty when never written)
//   POST /data-store/v1/install-settings/{key}   stores the single positional argument
//   GET  /kel-license-agreement/assets/{file}    the file as a stream, for the current
//                                                region and locale (setting "globals")
//   POST /process-control/v1/process/quit        answers, then the host shuts down
// Paths are taken as they come: no percent-decoding, a query is ignored.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <rapidjson/document.h>

#include "tools/kel-host/services/asset_service.h"
#include "tools/kel-host/services/data_store.h"

namespace Zarn::KelHost {

struct ServiceAnswer {
    bool failed = false;
    int status = 200;
    std::string error;
    std::optional<std::string> json;  // the result value; none means empty
    std::unique_ptr<AssetStream> stream;
};

inline constexpr const char* kDataStorePrefix = "/data-store/v1/install-settings/";
inline constexpr const char* kAssetsPrefix = "/kel-license-agreement/assets/";
inline constexpr const char* kQuitPath = "/process-control/v1/process/quit";

class HostServices {
public:
    HostServices(DataStore& store, const AssetService& assets, std::function<void()> onQuit)
        : store_(store), assets_(assets), onQuit_(std::move(onQuit)) {}

    // Each takes what follows its route's path (the key, the file name; "" for
    // an exact path) and the value that came with the request, if any.
    ServiceAnswer ReadSetting(const std::string& key, const rapidjson::Value* body);
    ServiceAnswer WriteSetting(const std::string& key, const rapidjson::Value* body);
    ServiceAnswer OpenAsset(const std::string& name, const rapidjson::Value* body);
    ServiceAnswer Quit(const std::string& rest, const rapidjson::Value* body);

    // Region and locale as the setting "globals" holds them ("" when missing).
    void CurrentRegionLocale(std::string& region, std::string& locale) const;

    const AssetService& Assets() const { return assets_; }

private:
    DataStore& store_;
    const AssetService& assets_;
    std::function<void()> onQuit_;
};

ServiceAnswer FailedAnswer(int status, std::string message);

}  // namespace Zarn::KelHost
