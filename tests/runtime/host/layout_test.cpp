// The host reads these records byte by byte: their sizes and offsets are
// pinned here for the host's 32-bit layout and for the 64-bit build, where
// only pointers widen.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "runtime/abi/host_event.h"
#include "runtime/abi/host_functions.h"
#include "runtime/abi/host_interface.h"
#include "runtime/abi/host_request.h"
#include "runtime/abi/host_response.h"
#include "runtime/abi/host_value.h"
#include "runtime/abi/memory_stats.h"

namespace Zarn::Runtime {
namespace {

constexpr bool kNarrow = sizeof(void*) == 4;
// Offset as the host sees it on 32 bits, or as it is on 64 bits.
constexpr std::size_t At(std::size_t narrow, std::size_t wide) {
    return kNarrow ? narrow : wide;
}

// A 4-byte kind and then a payload of 8 bytes, or of 12 when a pointer in it takes 8: 4 + 8 = 12
// and 4 + 12 = 16. The length and the count sit right behind that pointer, at 8 or 12.
static_assert(sizeof(HostValue) == At(12, 16));
static_assert(offsetof(HostValue, kind) == 0);
static_assert(offsetof(HostValue, payload) == 4);
static_assert(offsetof(HostValue, payload.string.length) == At(8, 12));
static_assert(offsetof(HostValue, payload.collection.count) == At(8, 12));
// Pointer, value and one flag byte: 4 + 12 + 1 = 17, or 8 + 16 + 1 = 25. The odd size shows there
// is no tail padding, so in an array the second entry starts unaligned.
static_assert(sizeof(HostStructEntry) == At(17, 25));
static_assert(offsetof(HostStructEntry, value) == At(4, 8));
static_assert(offsetof(HostStructEntry, ownsName) == At(16, 24));

// 8 + 16 + 4 + 8 = 36 on 64 bits. With natural alignment context would move from 28 to 32, so the
// packing is part of the contract.
static_assert(sizeof(HostEvent) == At(24, 36));
static_assert(offsetof(HostEvent, payload) == At(4, 8));
static_assert(offsetof(HostEvent, word) == At(16, 24));
static_assert(offsetof(HostEvent, context) == At(20, 28));

// Ten slots of one pointer each. The size catches a slot added or removed, and the offsets catch
// the listed ones changing places.
static_assert(sizeof(HostFunctions) == 10 * sizeof(void*));
static_assert(offsetof(HostFunctions, SendRequest) == 0);
static_assert(offsetof(HostFunctions, SendEvent) == 2 * sizeof(void*));
static_assert(offsetof(HostFunctions, SubscribeEvent) == 3 * sizeof(void*));
static_assert(offsetof(HostFunctions, UnsubscribeEvent) == 4 * sizeof(void*));
static_assert(offsetof(HostFunctions, Yield) == 6 * sizeof(void*));
static_assert(offsetof(HostFunctions, BeginWait) == 7 * sizeof(void*));
static_assert(offsetof(HostFunctions, EndWait) == 8 * sizeof(void*));
static_assert(offsetof(HostFunctions, WriteLog) == 9 * sizeof(void*));
static_assert(sizeof(HostConnection) == At(8, 12));
static_assert(offsetof(HostConnection, handle) == At(4, 8));

static_assert(sizeof(PluginApiVersion) == 12);
static_assert(sizeof(PluginCallbacks) == 3 * sizeof(void*));
static_assert(offsetof(PluginCallbacks, GetMemoryStats) == 2 * sizeof(void*));
// Twelve bytes ahead of callbacks, then four pointers: 12 + 4 * 4 = 28, or 12 + 4 * 8 = 44.
static_assert(sizeof(HostInterface) == At(28, 44));
static_assert(offsetof(HostInterface, callbacks) == 12);
static_assert(offsetof(HostInterface, plugin) == At(16, 20));
static_assert(offsetof(HostInterface, shortName) == At(20, 28));
static_assert(offsetof(HostInterface, description) == At(24, 36));

// Holds no pointers, so one set of numbers serves both builds; the last two fields are 4 bytes
// each and close the record at 56.
static_assert(sizeof(PluginMemoryStats) == 56);
static_assert(offsetof(PluginMemoryStats, liveBlocksAtPeak) == 8);
static_assert(offsetof(PluginMemoryStats, bytesAllocated) == 16);
static_assert(offsetof(PluginMemoryStats, allocations) == 24);
static_assert(offsetof(PluginMemoryStats, bytesFreed) == 32);
static_assert(offsetof(PluginMemoryStats, frees) == 40);
static_assert(offsetof(PluginMemoryStats, zero0) == 48);
static_assert(offsetof(PluginMemoryStats, zero1) == 52);

static_assert(sizeof(HostNamedArgument) == At(16, 24));
static_assert(offsetof(HostNamedArgument, value) == At(4, 8));
static_assert(sizeof(HostHeader) == At(8, 16));
static_assert(offsetof(HostHeader, value) == At(4, 8));
// Twelve 4-byte fields make 48. Seven of them are pointers and grow by 4 each, giving 48 + 28 =
// 76.
static_assert(sizeof(HostRequest) == At(48, 76));
static_assert(offsetof(HostRequest, path) == 4);
static_assert(offsetof(HostRequest, namedArguments) == At(8, 12));
static_assert(offsetof(HostRequest, namedArgumentCount) == At(12, 20));
static_assert(offsetof(HostRequest, functionContext) == At(16, 24));
static_assert(offsetof(HostRequest, headers) == At(20, 32));
static_assert(offsetof(HostRequest, headerCount) == At(24, 40));
static_assert(offsetof(HostRequest, contentType) == At(28, 44));
static_assert(offsetof(HostRequest, body) == At(32, 52));
static_assert(offsetof(HostRequest, bodyLength) == At(36, 60));
static_assert(offsetof(HostRequest, handle) == At(40, 64));
static_assert(offsetof(HostRequest, customMethod) == At(44, 68));

// failed and reserved0 take one byte each, so the fields behind them sit two bytes off a multiple
// of four, as status does at 22 or 30. Code must not bind ordinary references to them.
static_assert(sizeof(HostResponse) == At(62, 94));
static_assert(offsetof(HostResponse, errorText) == At(12, 16));
static_assert(offsetof(HostResponse, failed) == At(16, 24));
static_assert(offsetof(HostResponse, reserved0) == At(17, 25));
static_assert(offsetof(HostResponse, reserved1) == At(18, 26));
static_assert(offsetof(HostResponse, status) == At(22, 30));
static_assert(offsetof(HostResponse, statusText) == At(26, 34));
static_assert(offsetof(HostResponse, headers) == At(30, 42));
static_assert(offsetof(HostResponse, headerCount) == At(34, 50));
static_assert(offsetof(HostResponse, streamRead) == At(38, 54));
static_assert(offsetof(HostResponse, streamRelease) == At(42, 62));
static_assert(offsetof(HostResponse, streamSize) == At(46, 70));
static_assert(offsetof(HostResponse, stream) == At(54, 78));
static_assert(offsetof(HostResponse, release) == At(58, 86));
static_assert(sizeof(HostValueErrorRecord) == At(17, 25));

template <typename T>
T ReadAt(const void* record, std::size_t offset) {
    // Copied with memcpy because an offset such as 22 is not aligned for a wider T; reading
    // through a cast pointer would be undefined. T has to be trivially copyable.
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof(T));
    return value;
}

void ReleaseNothing(HostResponse*) {}

// The fields land where the host reads them, bytes and all (no padding
// between packed fields, little-endian words).
TEST(HostRecordLayout, FieldsLandAtTheHostsOffsets) {
    HostResponse response{};
    response.result.kind = HostValueKind::Unsigned;
    // The eight bytes all differ, so a shifted or byte-swapped field cannot read back the same.
    response.result.payload.unsignedValue = 0x1122334455667788ull;
    response.failed = 1;
    response.status = 404;
    response.streamSize = 0xA1B2C3D4E5F60718ull;
    response.release = &ReleaseNothing;

    EXPECT_EQ(ReadAt<std::int32_t>(&response, 0), 3);
    EXPECT_EQ(ReadAt<std::uint64_t>(&response, 4), 0x1122334455667788ull);
    EXPECT_EQ(ReadAt<std::uint8_t>(&response, At(16, 24)), 1);
    EXPECT_EQ(ReadAt<std::uint32_t>(&response, At(22, 30)), 404u);
    EXPECT_EQ(ReadAt<std::uint64_t>(&response, At(46, 70)), 0xA1B2C3D4E5F60718ull);
    EXPECT_EQ(ReadAt<ReleaseResponseFn>(&response, At(58, 86)), &ReleaseNothing);

    HostStructEntry entries[2]{};
    entries[1].ownsName = 1;
    // The last byte of the second entry, 2 * 17 - 1 = 33 or 2 * 25 - 1 = 49, which holds if
    // entries follow one another without gaps.
    EXPECT_EQ(ReadAt<std::uint8_t>(entries, 2 * At(17, 25) - 1), 1);
}

TEST(HostRecordLayout, KindNames) {
    const struct {
        std::int32_t code;
        const char* name;
    } cases[] = {{0, ""},      {1, "bool"},       {2, "signed"},     {3, "unsigned"},
                 {4, "float"}, {5, "string"},     {6, "string"},     {7, "blob"},
                 {8, "blob"},  {9, "collection"}, {10, "structure"}, {11, ""},
                 {-1, ""}};
    for (const auto& c : cases) {
        EXPECT_STREQ(HostValueKindName(static_cast<HostValueKind>(c.code)), c.name) << c.code;
    }
}

}  // namespace
}  // namespace Zarn::Runtime
