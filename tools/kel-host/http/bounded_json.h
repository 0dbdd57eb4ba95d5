#pragma once
// The one way the host reads a JSON text it did not write itself (request
// bodies, the settings file, stored values): iteratively, so that no nesting
// can exhaust the stack while parsing, with a nesting bound, so that the
// recursive walks after it (copies, writers, conversions to host values) stay
// shallow, and with UTF-8 validation, so that what is stored stays valid JSON.
#include <cstddef>
#include <string>
#include <string_view>

#include <rapidjson/document.h>

namespace Zarn::KelHost {

// Deeper texts are refused: no setting or request the host reads nests anywhere near it.
inline constexpr std::size_t kMaxHostJsonDepth = 256;

enum class JsonProblem {
    None,
    Syntax,    // not JSON, or more than one value
    Encoding,  // not valid UTF-8
    Depth,     // nested deeper than kMaxHostJsonDepth
};

struct JsonParseOutcome {
    JsonProblem problem = JsonProblem::None;
    std::size_t offset = 0;  // where the problem was found
    std::string detail;      // a person's explanation, empty when fine

    bool Ok() const { return problem == JsonProblem::None; }
};

// Parses `text` into `doc`; on failure `doc` is left null.
JsonParseOutcome ParseBoundedJson(std::string_view text, rapidjson::Document& doc);

}  // namespace Zarn::KelHost
