#pragma once
// The library's four event providers. The second one carries the only event
// ever written, the thread-name event.
#include <cstddef>

#include "runtime/support/trace_provider_api.h"

namespace Zarn::Runtime::Tracing {

inline constexpr std::size_t kTraceProviderCount = 4;
inline constexpr std::size_t kThreadNameProvider = 1;

const TraceGuid& TraceProviderId(std::size_t provider) noexcept;

inline constexpr TraceEventDescriptor kThreadNameEvent{
    /*id=*/103,    /*version=*/0, /*channel=*/0,  /*level=*/0,
    /*opcode=*/14, /*task=*/2,    /*keyword=*/0x1};

}  // namespace Zarn::Runtime::Tracing
