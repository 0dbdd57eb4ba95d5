// The readers and the tree operations with the plug-in's allocation
// functions failing where the input says: the first bytes pick the failing
// allocation, whether it fails once or from then on, and the reader; the
// rest is the document. Whatever fails, the reader answers a value or a
// failed result of the usual shape ("out of memory" among the messages),
// the copy, the host round trip and the release either complete or throw
// std::bad_alloc, and every block and page is back afterwards.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/formats/json_reader.h"
#include "runtime/formats/msgpack_reader.h"
#include "runtime/formats/yaml_reader.h"
#include "runtime/memory/allocation_failure.h"

using namespace KelFuzz;

namespace {

ValueResult Read(std::uint8_t reader, const std::uint8_t* data, std::size_t size) {
    switch (reader % 3) {
        case 0:
            return ReadJson(std::string(reinterpret_cast<const char*>(data), size));
        case 1:
            return ReadMessagePack(data, size);
        default:
            return ReadYaml(reinterpret_cast<const char*>(data), size);
    }
}

// Copy, conversion to the host and back, and release, any of which may run
// out of memory; what the host record holds is released either way.
void TreeOperations(const Value& tree) {
    HostValue host{};
    try {
        const Value copy(tree);
        ToHostValue(copy, host);
        Value back;
        (void)FromHostValue(host, back, "fuzz");
        Value moved(std::move(back));
        moved.Clear();
    } catch (const std::bad_alloc&) {
    }
    ReleaseHostValue(host);
    static const HostValue zero{};
    Require(std::memcmp(&host, &zero, sizeof host) == 0, "released HostValue is not zeroed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 3) {
        return 0;
    }
    const std::uint64_t failAt = 1 + data[0] % 64;
    const auto mode = (data[1] & 1) != 0 ? AllocationFailure::FromThenOn : AllocationFailure::Once;
    const std::uint8_t reader = data[2];
    // A std::string (not counted) holds the text before anything is armed.
    const std::string text(reinterpret_cast<const char*>(data + 3), size - 3);
    const auto* document = reinterpret_cast<const std::uint8_t*>(text.data());

    const Counters before = ReadCounters();
    ArmAllocationFailure(failAt, mode);
    {
        const ValueResult result = Read(reader, document, text.size());
        if (result.Ok()) {
            TreeOperations(result.GetValue());
        } else if (result.GetValue().IsEmpty()) {
            // Not even the message could be stored.
            Require(result.ErrorText() == "out of memory", "a failed result without its message");
        } else {
            RequireResultShape(result);
        }
    }
    DisarmAllocationFailure();
    // A failed allocation counts as one allocation without bytes.
    const Counters after = ReadCounters();
    Require(after.liveBlocks == before.liveBlocks + CountedAllocationFailures(),
            "plug-in allocations not back to baseline");
    Require(after.liveBytes == before.liveBytes, "plug-in bytes not back to baseline");
    Require(after.pages == before.pages, "value pages not returned to the pool");
    return 0;
}
