// The YAML reader on any bytes: a value or an error, never a crash, a leak,
// undefined behaviour, a stack overflow or unbounded memory (aliases that
// expand exponentially included). A successful tree must survive copying
// and the trip to the host and back.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/formats/yaml_reader.h"

using namespace KelFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto read = [](const std::string& text) { return ReadYaml(text); };
    for (const char* unit : {"[", "{a: ", "- ", "&a [*a, "}) {
        CheckRepeated(unit, kDeepInputSize, read);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BaselineGuard baseline;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    const ValueResult result = ReadYaml(input);
    RequireResultShape(result);
    if (result.Ok()) {
        const std::size_t budget = YamlAliasNodeBudget(input.size());
        // Nodes come from the text itself (a few per byte at most) or from
        // aliases, which the budget bounds.
        const std::size_t bound = budget + 4 * input.size() + 16;
        Require(TreeNodes(result.GetValue(), bound + 1) <= bound,
                "YAML tree larger than its input and alias budget allow");
        RequireRoundTrips(result.GetValue());
    }
    (void)LooksLikeYaml(input);
    return 0;
}
