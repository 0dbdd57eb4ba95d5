/*
 * Describes how the plug-in calls into the host: a table of plain C-style function pointers, and
 * the connection that pairs the table with the plug-in's handle. Each operation takes the table
 * itself as its first argument, so a call has the form functions->Yield(functions). Events come
 * back the other way through the callback and context given to SubscribeEvent. The assertions tie
 * each slot to its byte offset for 32-bit and 64-bit pointers.
 */
#pragma once
// The host's table of operations and the connection handed to Start.
//
// Ownership: both records belong to the host and stay valid until the
// plug-in's Stop returns; the plug-in keeps only the pointer and the handle.
#include <cstddef>
#include <cstdint>

#include "runtime/abi/host_event.h"

namespace Zarn::Runtime {

// Requests and responses are passed only by pointer, so their names are enough here. HostFunctions
// has to be declared early because the function types below mention it before the table is
// defined.
struct HostRequest;
struct HostResponse;
struct HostFunctions;

using DeliverEventFn = void (*)(const HostEvent* event);

using SendRequestFn = std::int32_t (*)(HostFunctions* self, HostResponse* response,
                                       const HostRequest* request);
using Unused1Fn = std::int32_t (*)(HostFunctions* self, std::uint32_t, std::uint32_t);
using SendEventFn = std::int32_t (*)(HostFunctions* self, const HostEvent* event);
using SubscribeEventFn = std::int32_t (*)(HostFunctions* self, const char* name,
                                          std::uint32_t handle, DeliverEventFn callback,
                                          void* context, std::uint32_t flags);
using UnsubscribeEventFn = std::int32_t (*)(HostFunctions* self, const char* name,
                                            std::uint32_t handle);
using Unused5Fn = std::int32_t (*)(HostFunctions* self, std::uint32_t, std::uint32_t, std::uint32_t,
                                   std::uint64_t, std::uint32_t);
using YieldFn = std::int32_t (*)(HostFunctions* self);
using BeginWaitFn = std::int32_t (*)(HostFunctions* self, const char* label, std::uint32_t zero);
using EndWaitFn = std::int32_t (*)(HostFunctions* self);
using WriteLogFn = std::int32_t (*)(HostFunctions* self, std::int32_t level, const char* message);

#pragma pack(push, 1)

// The order of the members is the contract: the host fills the slots by position, so none may be
// moved, dropped or inserted.
struct HostFunctions {
    SendRequestFn SendRequest;
    // The slot must stay although nothing calls it. Without it SendEvent would slide from offset 4
    // * 2 = 8 to 4 on a 32-bit build, and a call would reach the wrong operation.
    Unused1Fn Unused1;  // never called
    SendEventFn SendEvent;
    SubscribeEventFn SubscribeEvent;
    UnsubscribeEventFn UnsubscribeEvent;
    // Holds its place for the same reason as Unused1; the number in both names is the zero-based
    // slot.
    Unused5Fn Unused5;  // never called
    YieldFn Yield;
    BeginWaitFn BeginWait;
    EndWaitFn EndWait;
    WriteLogFn WriteLog;
};

struct HostConnection {
    HostFunctions* functions;
    std::uint32_t handle;  // repeated in every request and subscription of the plug-in
};

#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
// Ten pointers of 4 bytes give 40, and a slot's offset is its index times 4: WriteLog, index 9, is
// at 36.
static_assert(sizeof(HostFunctions) == 40);
static_assert(offsetof(HostFunctions, SendRequest) == 0);
static_assert(offsetof(HostFunctions, Unused1) == 4);
static_assert(offsetof(HostFunctions, SendEvent) == 8);
static_assert(offsetof(HostFunctions, SubscribeEvent) == 12);
static_assert(offsetof(HostFunctions, UnsubscribeEvent) == 16);
static_assert(offsetof(HostFunctions, Unused5) == 20);
static_assert(offsetof(HostFunctions, Yield) == 24);
static_assert(offsetof(HostFunctions, BeginWait) == 28);
static_assert(offsetof(HostFunctions, EndWait) == 32);
static_assert(offsetof(HostFunctions, WriteLog) == 36);
static_assert(sizeof(HostConnection) == 8);
static_assert(offsetof(HostConnection, functions) == 0);
static_assert(offsetof(HostConnection, handle) == 4);
#else
// The same ten slots at 8 bytes each, so WriteLog moves to 72.
static_assert(sizeof(HostFunctions) == 80);
static_assert(offsetof(HostFunctions, SendRequest) == 0);
static_assert(offsetof(HostFunctions, Unused1) == 8);
static_assert(offsetof(HostFunctions, SendEvent) == 16);
static_assert(offsetof(HostFunctions, SubscribeEvent) == 24);
static_assert(offsetof(HostFunctions, UnsubscribeEvent) == 32);
static_assert(offsetof(HostFunctions, Unused5) == 40);
static_assert(offsetof(HostFunctions, Yield) == 48);
static_assert(offsetof(HostFunctions, BeginWait) == 56);
static_assert(offsetof(HostFunctions, EndWait) == 64);
static_assert(offsetof(HostFunctions, WriteLog) == 72);
// Here packing matters: 8 bytes of pointer and 4 of handle stay 12, where default alignment would
// pad the record to 16.
static_assert(sizeof(HostConnection) == 12);
static_assert(offsetof(HostConnection, functions) == 0);
static_assert(offsetof(HostConnection, handle) == 8);
#endif

}  // namespace Zarn::Runtime
