// The JSON reader on any bytes: a value or an error, never a crash, a leak,
// undefined behaviour, a stack overflow or unbounded memory. Failures must
// carry the reader's message form with an offset inside the input, and a
// successful tree must survive copying and the trip to the host and back.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "runtime/formats/json_reader.h"

using namespace KelFuzz;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const auto read = [](const std::string& text) { return ReadJson(text); };
    for (const char* unit : {"[", "{\"a\":", "[{\"k\":[", "\"aaaaaaaaaaaaaaaa"}) {
        CheckRepeated(unit, kDeepInputSize, read);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BaselineGuard baseline;
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The reader stops at the first NUL; offsets never pass it.
    const std::size_t textLength =
        input.find('\0') == std::string::npos ? input.size() : input.find('\0');

    const ValueResult result = ReadJson(input);
    RequireResultShape(result);
    if (!result.Ok()) {
        const std::string_view message = result.ErrorText();
        Require(message.starts_with("Error: ") && message.ends_with("."),
                "JSON error text has the wrong form");
        const std::size_t at = message.rfind(" at offset ");
        Require(at != std::string_view::npos, "JSON error text without an offset");
        const unsigned long offset =
            std::strtoul(std::string(message.substr(at + 11)).c_str(), nullptr, 10);
        Require(offset <= textLength, "JSON error offset past the end of the text");
    } else {
        RequireRoundTrips(result.GetValue());
        // The pointer form reads the same text.
        const ValueResult again = ReadJson(input.c_str());
        Require(again.Ok(), "pointer and string forms disagree");
    }
    (void)LooksLikeJson(input);
    return 0;
}
