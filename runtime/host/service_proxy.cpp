/*
 * Pairs service-proxy responses with the callables registered for them. One mutex guards three
 * tables: waiting requests, which are used once, async handlers, which stay for further events,
 * and received responses. A uuid or method response is stored and then Fulfil looks for a waiting
 * request with the same key; an async response goes straight to its handler and is not stored.
 */
#include "runtime/host/service_proxy.h"

#include "runtime/support/format_text.h"
#include "runtime/support/logger.h"

namespace Zarn::Runtime {

// Service "a" and method "b" give "a.b"; a method request or async handler has to be added under
// exactly this text to be found.
std::string ServiceProxyTables::MethodKey(const PluginServiceProxyResponse& response) {
    return FormatText("%1.%2", response.serviceName, response.methodName);
}

void ServiceProxyTables::AddWaitingRequest(std::string key, ServiceProxyCallable callable) {
    Platform::LockGuard lock(mutex_);
    // A second request under the same key replaces the first, which is dropped without being
    // called.
    waiting_.insert_or_assign(std::move(key), std::move(callable));
}

void ServiceProxyTables::AddAsyncHandler(std::string key, ServiceProxyCallable handler) {
    Platform::LockGuard lock(mutex_);
    async_.insert_or_assign(std::move(key), std::move(handler));
}

void ServiceProxyTables::RemoveWaitingRequest(std::string_view key) {
    Platform::LockGuard lock(mutex_);
    if (auto it = waiting_.find(key); it != waiting_.end()) {
        waiting_.erase(it);
    }
}

void ServiceProxyTables::RemoveAsyncHandler(std::string_view key) {
    Platform::LockGuard lock(mutex_);
    if (auto it = async_.find(key); it != async_.end()) {
        async_.erase(it);
    }
}

void ServiceProxyTables::OnUuidResponse(const PluginServiceProxyResponse& response,
                                        std::string_view shortName) {
    Store(response.uuid, response);
    Fulfil(shortName);
}

void ServiceProxyTables::OnMethodResponse(const PluginServiceProxyResponse& response,
                                          std::string_view shortName) {
    Store(MethodKey(response), response);
    Fulfil(shortName);
}

void ServiceProxyTables::OnAsyncResponse(const PluginServiceProxyResponse& response,
                                         std::string_view shortName) {
    const std::string key = MethodKey(response);
    Platform::LockGuard lock(mutex_);
    auto it = async_.find(key);
    if (it == async_.end()) {
        Log(LogLevel::Error, LogGroups::DBG,
            "%s: Could not find registered handler for async service proxy event %s", shortName,
            key);
        // Without a handler the event is logged and dropped, so a handler added later does not see
        // it.
        return;
    }
    it->second(response);
}

void ServiceProxyTables::Store(std::string key, const PluginServiceProxyResponse& response) {
    Platform::LockGuard lock(mutex_);
    // A newer response replaces one still stored under the same key.
    received_.insert_or_assign(std::move(key), response);
}

void ServiceProxyTables::Fulfil(std::string_view shortName) {
    Platform::LockGuard lock(mutex_);
    // Goes through all stored responses, not just the newest, so one that came before its request
    // can be paired by a later call. With "a" and "b" received and only "b" awaited, "a" is passed
    // over and stays, while "b" is handed over and leaves both tables.
    for (auto received = received_.begin(); received != received_.end(); ++received) {
        auto waiting = waiting_.find(received->first);
        if (waiting == waiting_.end()) {
            continue;
        }
        waiting->second(received->second);
        Log(LogLevel::Always, LogGroups::DBG, "%s: Fulfilled service proxy request: %s", shortName,
            received->first);
        // Erased only now, because the call and the log line above still read from these entries.
        waiting_.erase(waiting);
        received_.erase(received);
        // The erased entry was the loop's own position, so the loop cannot go on; one call fulfils
        // at most one request.
        return;
    }
}

std::optional<PluginServiceProxyResponse> ServiceProxyTables::ReceivedResponse(
    std::string_view key) const {
    Platform::LockGuard lock(mutex_);
    auto it = received_.find(key);
    if (it == received_.end()) {
        return std::nullopt;
    }
    // Returns a copy, which stays valid after the lock is released; the stored response remains in
    // the table.
    return it->second;
}

std::size_t ServiceProxyTables::ReceivedCount() const {
    Platform::LockGuard lock(mutex_);
    return received_.size();
}

bool ServiceProxyTables::HasWaitingRequest(std::string_view key) const {
    Platform::LockGuard lock(mutex_);
    return waiting_.find(key) != waiting_.end();
}

void ServiceProxyTables::Clear() {
    Platform::LockGuard lock(mutex_);
    // Requests still waiting are dropped without being called.
    waiting_.clear();
    async_.clear();
    received_.clear();
}

}  // namespace Zarn::Runtime
