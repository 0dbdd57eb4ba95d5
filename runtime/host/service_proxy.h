#pragma once
// Service-proxy answers arrive as events. The tables match them with the
// requests waiting for them (by the response's uuid or by
// "<serviceName>.<methodName>") and with handlers of asynchronous answers.
//
// One mutex guards the three tables. It is held while a response is stored,
// while a waiting request's callable runs and while an async handler runs,
// so those callables must not call back into these tables (they would wait
// on the mutex forever).
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/host/runtime_types.h"
#include "runtime/platform/lock.h"

namespace Zarn::Runtime {

using ServiceProxyCallable = std::function<void(const PluginServiceProxyResponse&)>;

class ServiceProxyTables {
public:
    // "%1.%2" of the response's serviceName and methodName.
    static std::string MethodKey(const PluginServiceProxyResponse& response);

    // Registration by plug-in code (and tests); a key replaces an earlier one.
    void AddWaitingRequest(std::string key, ServiceProxyCallable callable);
    void AddAsyncHandler(std::string key, ServiceProxyCallable handler);
    void RemoveWaitingRequest(std::string_view key);
    void RemoveAsyncHandler(std::string_view key);

    // Deliveries of the three service-proxy events; `shortName` prefixes
    // their log lines.
    void OnUuidResponse(const PluginServiceProxyResponse& response, std::string_view shortName);
    void OnMethodResponse(const PluginServiceProxyResponse& response, std::string_view shortName);
    void OnAsyncResponse(const PluginServiceProxyResponse& response, std::string_view shortName);

    // What is waiting in the tables.
    std::optional<PluginServiceProxyResponse> ReceivedResponse(std::string_view key) const;
    std::size_t ReceivedCount() const;
    bool HasWaitingRequest(std::string_view key) const;

    void Clear();

private:
    void Store(std::string key, const PluginServiceProxyResponse& response);
    void Fulfil(std::string_view shortName);

    mutable Platform::Mutex mutex_;
    std::map<std::string, PluginServiceProxyResponse, std::less<>> received_;
    std::map<std::string, ServiceProxyCallable, std::less<>> waiting_;
    std::map<std::string, ServiceProxyCallable, std::less<>> async_;
};

}  // namespace Zarn::Runtime
