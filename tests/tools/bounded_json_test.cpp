/*
 * Checks that ParseBoundedJson accepts one well-formed value within the depth limit, and sorts
 * refusals into depth, encoding and syntax.
 */
#include "tools/kel-host/http/bounded_json.h"

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

TEST(BoundedJson, RefusesDeepNestingBadEncodingAndTrailingText) {
    // Exactly as many open brackets as the limit allows; the cases close them or add one more.
    const std::string deepest(kMaxHostJsonDepth, '[');
    struct Case {
        const char* what;
        std::string text;
        JsonProblem problem;
    };
    // The case one level deeper is balanced, so depth alone can refuse it. The NUL case passes its
    // length, 4, because a plain literal would end at the NUL and leave a valid "{}".
    const Case cases[] = {
        {"an object", R"({"a": [1, 2.5, "x", null, true]})", JsonProblem::None},
        {"the deepest allowed", deepest + std::string(kMaxHostJsonDepth, ']'), JsonProblem::None},
        {"one level deeper", deepest + "[" + std::string(kMaxHostJsonDepth + 1, ']'),
         JsonProblem::Depth},
        {"150 KB of brackets", std::string(150 * 1024, '['), JsonProblem::Depth},
        {"invalid UTF-8 in a text", "{\"region\": \"\xff\xfe\"}", JsonProblem::Encoding},
        {"an overlong encoding", "\"\xc0\xaf\"", JsonProblem::Encoding},
        {"a lone surrogate escape", R"("\ud800")", JsonProblem::Syntax},
        {"two values", "{} {}", JsonProblem::Syntax},
        {"a NUL after the value", std::string("{}\0{", 4), JsonProblem::Syntax},
        {"empty", "", JsonProblem::Syntax},
        {"trailing spaces", "[1] \n", JsonProblem::None},
    };
    for (const Case& c : cases) {
        rapidjson::Document doc;
        const JsonParseOutcome outcome = ParseBoundedJson(c.text, doc);
        EXPECT_EQ(outcome.problem, c.problem) << c.what << ": " << outcome.detail;
        EXPECT_EQ(outcome.Ok(), outcome.detail.empty()) << c.what;
        if (!outcome.Ok()) {
            // A refused text must leave no half-built value behind.
            EXPECT_TRUE(doc.IsNull()) << c.what;
        }
    }
}

TEST(BoundedJson, KeepsTheValueAndItsTexts) {
    rapidjson::Document doc;
    ASSERT_TRUE(ParseBoundedJson(R"({"k": ["\u00e9", {"n": -3}]})", doc).Ok());
    // The escape for U+00E9 arrives as its two UTF-8 bytes.
    EXPECT_STREQ(doc["k"][0].GetString(), "\xc3\xa9");
    EXPECT_EQ(doc["k"][1]["n"].GetInt(), -3);
}

}  // namespace
}  // namespace Zarn::KelHost
