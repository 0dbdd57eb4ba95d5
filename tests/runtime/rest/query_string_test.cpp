/*
 * Runs ParseQueryString over a table of query texts, one named test per row, and compares all the
 * decoded pairs at once.
 */
#include "runtime/rest/query_string.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace Zarn::Runtime {
namespace {

struct QueryCase {
    // Becomes part of the test's name, so it must be unique in the table and use letters and
    // digits.
    const char* name;
    std::string text;
    QueryPairs expected;
};

class ParseQueryStringTest : public ::testing::TestWithParam<QueryCase> {};

TEST_P(ParseQueryStringTest, GivesTheDecodedPairs) {
    EXPECT_EQ(ParseQueryString(GetParam().text), GetParam().expected);
}

// Splitting comes before decoding: "k%3D=v%26w" is cut at the plain "=", and then "%3D" and "%26"
// become "=" and "&" inside their pieces.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseQueryStringTest,
    ::testing::Values(
        QueryCase{"SplitsAtTheFirstEquals", "a=1=2", {{"a", "1=2"}}},
        QueryCase{"DecodesPlusAndEscapesOnBothSides", "a+b=%41", {{"a b", "A"}}},
        QueryCase{"LoneAmpersandGivesOneEmptyPair", "&", {{"", ""}}},
        QueryCase{"NameWithoutEqualsHasEmptyValue", "flag&x=1", {{"flag", ""}, {"x", "1"}}},
        QueryCase{"LaterNameReplacesEarlier", "x=1&y=2&x=3", {{"x", "3"}, {"y", "2"}}},
        QueryCase{"EmptyValueAfterEquals", "x=", {{"x", ""}}},
        QueryCase{"EscapedSeparatorsStayInsideTheirPiece", "k%3D=v%26w", {{"k=", "v&w"}}},
        QueryCase{
            "DottedKeysAreKeptWhole", "list.1=v&list.x1=w", {{"list.1", "v"}, {"list.x1", "w"}}},
        QueryCase{"TruncatedEscapeDropsOnlyThePercent", "a=%4", {{"a", "4"}}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace Zarn::Runtime
