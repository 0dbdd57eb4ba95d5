#pragma once
// The answer to a request, in either direction, and the error record that
// the conversion from a HostValue fills (the first three fields of a
// response).
//
// Ownership: the side that answers fills the HostResponse and owns what it
// points to; it stores the operation that releases all of it at `release`,
// and the side that asked calls that operation exactly once when it has taken
// the answer. The body stream is released separately through its own
// `streamRelease` operation. The record itself belongs to the side that
// asked, which passes it zeroed.
#include <cstddef>
#include <cstdint>

#include "runtime/abi/host_request.h"
#include "runtime/abi/host_value.h"

namespace Zarn::Runtime {

struct HostResponse;

using StreamReadFn = std::uint8_t (*)(void* stream, std::uint8_t* buffer, std::uint32_t* size,
                                      std::uint8_t* more);
using StreamReleaseFn = void (*)(void* stream);
using ReleaseResponseFn = void (*)(HostResponse* response);

#pragma pack(push, 1)

struct HostResponse {
    HostValue result;
    char* errorText;      // owned copy, null on success
    std::uint8_t failed;  // 1 when the call failed
    std::uint8_t reserved0;
    std::uint32_t reserved1;
    std::uint32_t status;  // HTTP status; 0 leaves it to the other side
    char* statusText;      // owned copy, or the shared empty text
    HostHeader* headers;   // owned array of owned text pairs
    std::uint32_t headerCount;
    StreamReadFn streamRead;
    StreamReleaseFn streamRelease;
    std::uint64_t streamSize;  // a hint
    void* stream;
    ReleaseResponseFn release;
};

// Where the conversion from a HostValue reports its failure. Any record that
// begins like a HostResponse can be passed as one.
struct HostValueErrorRecord {
    HostValue value;
    char* errorText;  // copy made with the plug-in's duplicate-text function
    std::uint8_t failed;
};

#pragma pack(pop)

static_assert(offsetof(HostValueErrorRecord, value) == offsetof(HostResponse, result));
static_assert(offsetof(HostValueErrorRecord, errorText) == offsetof(HostResponse, errorText));
static_assert(offsetof(HostValueErrorRecord, failed) == offsetof(HostResponse, failed));

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(HostValueErrorRecord) == 17);
static_assert(offsetof(HostValueErrorRecord, value) == 0);
static_assert(offsetof(HostValueErrorRecord, errorText) == 12);
static_assert(offsetof(HostValueErrorRecord, failed) == 16);
static_assert(sizeof(HostResponse) == 62);
static_assert(offsetof(HostResponse, result) == 0);
static_assert(offsetof(HostResponse, errorText) == 12);
static_assert(offsetof(HostResponse, failed) == 16);
static_assert(offsetof(HostResponse, reserved0) == 17);
static_assert(offsetof(HostResponse, reserved1) == 18);
static_assert(offsetof(HostResponse, status) == 22);
static_assert(offsetof(HostResponse, statusText) == 26);
static_assert(offsetof(HostResponse, headers) == 30);
static_assert(offsetof(HostResponse, headerCount) == 34);
static_assert(offsetof(HostResponse, streamRead) == 38);
static_assert(offsetof(HostResponse, streamRelease) == 42);
static_assert(offsetof(HostResponse, streamSize) == 46);
static_assert(offsetof(HostResponse, stream) == 54);
static_assert(offsetof(HostResponse, release) == 58);
#else
static_assert(sizeof(HostValueErrorRecord) == 25);
static_assert(offsetof(HostValueErrorRecord, value) == 0);
static_assert(offsetof(HostValueErrorRecord, errorText) == 16);
static_assert(offsetof(HostValueErrorRecord, failed) == 24);
static_assert(sizeof(HostResponse) == 94);
static_assert(offsetof(HostResponse, result) == 0);
static_assert(offsetof(HostResponse, errorText) == 16);
static_assert(offsetof(HostResponse, failed) == 24);
static_assert(offsetof(HostResponse, reserved0) == 25);
static_assert(offsetof(HostResponse, reserved1) == 26);
static_assert(offsetof(HostResponse, status) == 30);
static_assert(offsetof(HostResponse, statusText) == 34);
static_assert(offsetof(HostResponse, headers) == 42);
static_assert(offsetof(HostResponse, headerCount) == 50);
static_assert(offsetof(HostResponse, streamRead) == 54);
static_assert(offsetof(HostResponse, streamRelease) == 62);
static_assert(offsetof(HostResponse, streamSize) == 70);
static_assert(offsetof(HostResponse, stream) == 78);
static_assert(offsetof(HostResponse, release) == 86);
#endif

}  // namespace Zarn::Runtime
