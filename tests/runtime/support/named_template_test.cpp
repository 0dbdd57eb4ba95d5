/*
 * Checks how templates with named placeholders turn into numbered ones while the named arguments
 * are captured in a FieldMap. A table of cases runs through one parameterised test, which compares
 * both the returned text and the map. Two further tests start from a map that already has fields,
 * and pass the numbered text on to FormatTextArgs with the same arguments. The last test covers
 * JoinRange on its own. The tests share no state, so they can run in any order.
 */
#include "runtime/support/named_template.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/support/join_range.h"

namespace Zarn::Runtime {
namespace {

// One row: tmpl and args go in, numbered and fields must come out. Text arguments are made from
// string literals, which live as long as the program, so a row stays valid however FormatArg holds
// its text.
struct NamedCase {
    const char* what;
    const char* tmpl;
    // The size is also the count given to NamedTemplate, so a row with fewer values than
    // placeholders exercises numbers past the end.
    std::vector<FormatArg> args;
    std::string numbered;
    FieldMap fields;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// NamedCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const NamedCase& c, std::ostream* os) {
    *os << c.what;
}

class NamedTemplateCases : public testing::TestWithParam<NamedCase> {};

TEST_P(NamedTemplateCases, TranslatesAndCaptures) {
    const NamedCase& c = GetParam();
    FieldMap fields;
    EXPECT_EQ(NamedTemplate(c.tmpl, c.args.data(), c.args.size(), fields), c.numbered) << c.what;
    // Comparing whole maps also catches a field too many: {count?none} with 0 writes the
    // alternative and must capture nothing.
    EXPECT_EQ(fields, c.fields) << c.what;
}

// A placeholder takes the next argument number even when it writes no text: {a?A}{b?B}{c?C} uses
// three. In "%% %d {x}" the %% takes none, %d takes 1 and {x} takes 2. After %2$s the next number
// is 3, past the two arguments, so {x} writes and captures nothing. {count}0 needs the longer
// %1$lld0, as %10 would read as argument ten. A # adds a suffix for the kind of value unless the
// key ends in a known one: count gives count_int, errorCode_int stays, x_y gives x_y_int.
INSTANTIATE_TEST_SUITE_P(
    Placeholders, NamedTemplateCases,
    testing::Values(
        NamedCase{"names become numbers and fields",
                  "Error response for {method} {url}: {error}",
                  {FormatArg("GET"), FormatArg("/x"), FormatArg("timeout")},
                  "Error response for %1 %2: %3",
                  {{"method", FormatArg("GET")},
                   {"url", FormatArg("/x")},
                   {"error", FormatArg("timeout")}}},
        NamedCase{"typed key on a signed value",
                  "{#count}",
                  {FormatArg(5)},
                  "%1",
                  {{"count_int", FormatArg(5)}}},
        NamedCase{"typed key keeps a known suffix",
                  "{#errorCode_int}",
                  {FormatArg(5)},
                  "%1",
                  {{"errorCode_int", FormatArg(5)}}},
        NamedCase{"typed keys by kind",
                  "{#a}{#b}{#c}{#d}",
                  {FormatArg(true), FormatArg(7u), FormatArg(0.5), FormatArg("s")},
                  "%1%2%3%4",
                  {{"a_bool", FormatArg(true)},
                   {"b_int", FormatArg(7u)},
                   {"c_float", FormatArg(0.5)},
                   {"d_str", FormatArg("s")}}},
        NamedCase{"typed key with an unknown suffix still gets one",
                  "{#x_y}",
                  {FormatArg(1)},
                  "%1",
                  {{"x_y_int", FormatArg(1)}}},
        NamedCase{"alternative for zero", "{count?none}", {FormatArg(0)}, "none", {}},
        NamedCase{"alternative not taken",
                  "{count?none}",
                  {FormatArg(5)},
                  "%1",
                  {{"count", FormatArg(5)}}},
        NamedCase{"alternative for false, 0.0 and empty",
                  "{a?A}{b?B}{c?C}",
                  {FormatArg(false), FormatArg(0.0), FormatArg("")},
                  "ABC",
                  {}},
        NamedCase{"hidden placeholder trims the white space before it",
                  "id  {id!}",
                  {FormatArg(7)},
                  "id",
                  {{"id", FormatArg(7)}}},
        NamedCase{"placeholders past the count write nothing but advance",
                  "{a} {b} {c}",
                  {FormatArg(1), FormatArg(2)},
                  "%1 %2 ",
                  {{"a", FormatArg(1)}, {"b", FormatArg(2)}}},
        NamedCase{"explicit conversion",
                  "{a}{b}{count:05d}",
                  {FormatArg(1), FormatArg(2), FormatArg(3)},
                  "%1%2%3$05d",
                  {{"a", FormatArg(1)}, {"b", FormatArg(2)}, {"count", FormatArg(3)}}},
        NamedCase{"colon wins over question mark",
                  "{n:x?y}",
                  {FormatArg(0)},
                  "%1$x?y",
                  {{"n", FormatArg(0)}}},
        NamedCase{"braces", "{{literal}} }", {}, "{literal} }", {}},
        NamedCase{"backslash escapes and a nested brace is ignored",
                  "{a\\:b{}",
                  {FormatArg(1)},
                  "%1",
                  {{"a:b", FormatArg(1)}}},
        NamedCase{"raw printf conversions pass through and take numbers",
                  "%% %d {x}",
                  {FormatArg(1), FormatArg(2)},
                  "%% %d %2",
                  {{"x", FormatArg(2)}}},
        NamedCase{"a numbered raw conversion sets the number",
                  "%2$s {x}",
                  {FormatArg(1), FormatArg(2)},
                  "%2$s ",
                  {}},
        NamedCase{"a raw conversion past the count is dropped",
                  "a %s %s b",
                  {FormatArg(1)},
                  "a %s  b",
                  {}},
        NamedCase{
            "an unterminated placeholder is dropped", "abc {name", {FormatArg(1)}, "abc ", {}},
        NamedCase{"unnamed placeholder captures nothing", "{}", {FormatArg(1)}, "%1", {}},
        NamedCase{"a digit right after a placeholder cannot merge with its number",
                  "{count}0 items",
                  {FormatArg(5)},
                  "%1$lld0 items",
                  {{"count", FormatArg(5)}}}),
    [](const testing::TestParamInfo<NamedCase>& info) {
        // Test names may not contain spaces, which rules out the text in what. The index follows
        // the table, so a row inserted in the middle renames those after it.
        return "Case" + std::to_string(info.index);
    });

TEST(NamedTemplateTest, KeepsExistingFieldsUnlessReplaced) {
    // One key is absent from the template and must survive; the other is named by it, so "old"
    // gives way to "GET".
    FieldMap fields{{"keep", FormatArg(1)}, {"method", FormatArg("old")}};
    const FormatArg args[] = {FormatArg("GET")};
    NamedTemplate("{method}", args, 1, fields);
    EXPECT_EQ(fields, (FieldMap{{"keep", FormatArg(1)}, {"method", FormatArg("GET")}}));
}

TEST(NamedTemplateTest, NumberedTemplateFormatsWithTheSameArguments) {
    struct Case {
        const char* tmpl;
        std::vector<FormatArg> args;
        const char* text;
    };
    // The 2.25 is exact in binary and lies halfway, so .1f rounds to the even digit and gives 2.2.
    // In the {who!} row the hidden placeholder takes its leading space with it, which leaves
    // "true". The %% stays doubled in the numbered text and becomes one sign only in the second
    // step.
    const Case cases[] = {
        {"Error response for {method} {url}: {error}",
         {FormatArg("GET"), FormatArg("/v1/x"), FormatArg("timeout")},
         "Error response for GET /v1/x: timeout"},
        {"{count}0 items", {FormatArg(5)}, "50 items"},
        {"{n:04d}|{f:.1f}", {FormatArg(42), FormatArg(2.25)}, "0042|2.2"},
        {"{ok?no} {who!}", {FormatArg(true), FormatArg("me")}, "true"},
        {"100%% {x}", {FormatArg(-1)}, "100% -1"},
    };
    for (const Case& c : cases) {
        FieldMap fields;
        const std::string numbered = NamedTemplate(c.tmpl, c.args.data(), c.args.size(), fields);
        EXPECT_EQ(FormatTextArgs(numbered, c.args.data(), c.args.size()), c.text) << c.tmpl;
    }
}

TEST(JoinRangeTest, JoinsTheSelectedItems) {
    const std::vector<std::string> items{"a", "b", "c"};
    struct Case {
        std::size_t first;
        std::size_t count;
        const char* expected;
    };
    // A count beyond the end is cut to what is left: first 1 with count 5 gives "b, c". A first at
    // the size (3) or past it (9) gives an empty string.
    const Case cases[] = {{0, 3, "a, b, c"}, {1, 5, "b, c"}, {2, 1, "c"},
                          {3, 1, ""},        {0, 0, ""},     {9, 9, ""}};
    for (const Case& c : cases) {
        EXPECT_EQ(JoinRange(items, ", ", c.first, c.count), c.expected)
            << c.first << "," << c.count;
    }
    EXPECT_EQ(JoinRange({}, ",", 0, 1), "");
}

}  // namespace
}  // namespace Zarn::Runtime
