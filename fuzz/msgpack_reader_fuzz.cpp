// The MessagePack reader on any bytes: a value or an error, never a crash, a
// leak, undefined behaviour, a stack overflow or memory allocated on the
// strength of an announced length. The consumed count stays inside the
// input, a read of exactly the consumed prefix gives the same result, and a
// successful tree must survive copying and the trip to the host and back.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/formats/msgpack_reader.h"

using namespace KelFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto read = [](const std::string& bytes) {
        return ReadMessagePack(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    };
    // Nested arrays, nested maps, and an array that announces 65535 items
    // per level.
    for (std::string_view unit : {std::string_view("\x91"), std::string_view("\x81\xa1\x61"),
                                  std::string_view("\xdc\xff\xff")}) {
        CheckRepeated(unit, kDeepInputSize, read);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BaselineGuard baseline;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(input.data());

    std::size_t consumed = input.size() + 1;
    const ValueResult result = ReadMessagePack(bytes, input.size(), &consumed);
    RequireResultShape(result);
    Require(consumed <= input.size(), "consumed count past the end of the input");
    if (!result.Ok()) {
        Require(result.ErrorText().starts_with("Invalid MessagePack data"),
                "MessagePack error text has the wrong form");
    } else {
        Require(input.empty() || consumed > 0, "a successful read consumed nothing");
        RequireRoundTrips(result.GetValue());
        // The bytes after the first value are never looked at.
        std::size_t again = 0;
        const ValueResult prefix = ReadMessagePack(bytes, consumed, &again);
        Require(prefix.Ok() && again == consumed, "the consumed prefix reads differently");
        if (IsSmallTree(result.GetValue())) {
            Require(SameValue(prefix.GetValue(), result.GetValue()),
                    "the consumed prefix gives another tree");
        }
    }
    (void)LooksLikeMessagePack(bytes, input.size());
    return 0;
}
