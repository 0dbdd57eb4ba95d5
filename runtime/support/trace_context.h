#pragma once
// The per-provider state a tracing controller sets through the enable
// callback, and which of the provider's events it currently wants.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "runtime/support/trace_provider_api.h"

namespace Zarn::Runtime::Tracing {

struct TraceEventInfo {
    std::uint8_t level;
    std::uint64_t keyword;
};

struct TraceContext {
    static constexpr std::size_t kMaxEvents = 32;

    TraceRegistrationHandle registrationHandle = 0;
    std::uint64_t matchAnyKeyword = 0;
    std::uint64_t matchAllKeyword = 0;
    std::uint8_t level = 0;
    bool isEnabled = false;
    std::atomic<std::uint32_t> enableBits{0};  // bit i: event i is enabled now
    std::size_t eventCount = 0;
    const TraceEventInfo* events = nullptr;

    bool EventEnabled(std::size_t index) const {
        return index < eventCount &&
               (enableBits.load(std::memory_order_acquire) >> index & 1U) != 0;
    }
};

// Whether a controller with this level and keyword masks wants an event:
// level 0 or at least the event's level, and a keyword of 0 or one that
// matches any bit of matchAny and every bit of matchAll.
bool TraceEventWanted(const TraceEventInfo& event, std::uint8_t level, std::uint64_t matchAny,
                      std::uint64_t matchAll) noexcept;

// The enable callback every provider registers with; the context is its TraceContext.
extern "C" void KEL_SYSTEM_CALL TraceEnableCallbackFunction(
    const TraceGuid* sourceId, std::uint32_t controlCode, std::uint8_t level,
    std::uint64_t matchAnyKeyword, std::uint64_t matchAllKeyword, const void* filterData,
    void* callbackContext);

}  // namespace Zarn::Runtime::Tracing
