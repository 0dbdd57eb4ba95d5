#pragma once
// The binary interface of the tracing provider library (see tracing_hook.h).
// The library exports three C functions, in the calling convention of the
// system's own functions (KEL_SYSTEM_CALL), as is the enable callback:
//
//   uint32_t EventRegister(const TraceGuid* providerId, TraceEnableCallback callback,
//                          void* callbackContext, TraceRegistrationHandle* handle);
//   uint32_t EventWrite(TraceRegistrationHandle handle, const TraceEventDescriptor* event,
//                       uint32_t dataCount, const TraceEventData* data);
//   uint32_t EventUnregister(TraceRegistrationHandle handle);
//
// Each returns 0 on success. A tracing controller enables or disables a
// provider by calling its callback with a control code; EventRegister calls
// it at once when a controller already wants the provider.
#include <cstdint>

#include "runtime/platform/calling_convention.h"

namespace Zarn::Runtime::Tracing {

extern "C" {

struct TraceGuid {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];
};

struct TraceEventDescriptor {
    std::uint16_t id;
    std::uint8_t version;
    std::uint8_t channel;
    std::uint8_t level;
    std::uint8_t opcode;
    std::uint16_t task;
    std::uint64_t keyword;
};

// One payload field: its address (widened to 64 bits) and size in bytes.
struct TraceEventData {
    std::uint64_t pointer;
    std::uint32_t size;
    std::uint32_t reserved;
};

using TraceRegistrationHandle = std::uint64_t;

enum TraceControlCode : std::uint32_t {
    kTraceControlDisable = 0,
    kTraceControlEnable = 1,
    kTraceControlCaptureState = 2,
};

using TraceEnableCallback = void(KEL_SYSTEM_CALL*)(const TraceGuid* sourceId,
                                                   std::uint32_t controlCode, std::uint8_t level,
                                                   std::uint64_t matchAnyKeyword,
                                                   std::uint64_t matchAllKeyword,
                                                   const void* filterData, void* callbackContext);

using EventRegisterFunction = std::uint32_t(KEL_SYSTEM_CALL*)(const TraceGuid* providerId,
                                                              TraceEnableCallback callback,
                                                              void* callbackContext,
                                                              TraceRegistrationHandle* handle);
using EventWriteFunction = std::uint32_t(KEL_SYSTEM_CALL*)(TraceRegistrationHandle handle,
                                                           const TraceEventDescriptor* event,
                                                           std::uint32_t dataCount,
                                                           const TraceEventData* data);
using EventUnregisterFunction = std::uint32_t(KEL_SYSTEM_CALL*)(TraceRegistrationHandle handle);

}  // extern "C"

}  // namespace Zarn::Runtime::Tracing
