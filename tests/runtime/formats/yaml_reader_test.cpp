/*
 * Feeds YAML text to ReadYaml and checks either the tree it returns, compared through ValueText,
 * or the exact error text. Two parameterized suites hold the tables of inputs with their trees or
 * messages. The separate tests cover what a table row cannot: changing a copied alias, the time
 * and memory spent on exploding aliases, large mappings compared with a model, and the nesting
 * bound. Input for those is generated by small helpers, so expected positions and sizes are
 * computed from the same text that is parsed.
 */
#include "runtime/formats/yaml_reader.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocator.h"
#include "value_text.h"

namespace Zarn::Runtime {
namespace {

using Testing::ValueText;

// Both members are C strings, so an input ends at its first real zero byte; the row with \\0
// passes a YAML escape instead.
struct YamlCase {
    const char* input;
    const char* tree;
};

class YamlTreeTest : public ::testing::TestWithParam<YamlCase> {};

// The ASSERT stops the test before the tree is read and prints the reader's own message, which
// tells more than a mismatch of trees.
TEST_P(YamlTreeTest, BuildsTree) {
    const YamlCase& c = GetParam();
    const ValueResult result = ReadYaml(c.input);
    ASSERT_TRUE(result.Ok()) << c.input << " -> " << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()), c.tree) << c.input;
}

// Integers that are zero or above read as unsigned, negative ones as signed, so -0 gives u:0. What
// counts is the value and not the spelling: 1e3 is u:1000. 18446744073709551615 is 2^64 - 1 and
// still fits; one more turns into a float. 9007199254740993 is 2^53 + 1, which a double cannot
// hold, so it shows that integers do not pass through one. In the reused anchor row "a: &x [1]",
// "a: [*x]", the alias first adds its own empty node, making a [1,null], and then copies that list
// into the node: [1,[1,null]].
INSTANTIATE_TEST_SUITE_P(
    Documents, YamlTreeTest,
    ::testing::Values(
        YamlCase{"", "null"}, YamlCase{"---", "null"}, YamlCase{"--- \n...\n", "null"},
        YamlCase{"# only a comment\n", "null"},
        // Plain scalars are typed.
        YamlCase{"42", "u:42"}, YamlCase{"-42", "i:-42"}, YamlCase{"4.5", "f:4.5"},
        YamlCase{"1e3", "u:1000"}, YamlCase{"0x1F", "u:31"}, YamlCase{"-0", "u:0"},
        YamlCase{"18446744073709551615", "u:18446744073709551615"},
        YamlCase{"-9223372036854775808", "i:-9223372036854775808"},
        YamlCase{"9007199254740993", "u:9007199254740993"},
        YamlCase{"9999999999999999999", "u:9999999999999999999"}, YamlCase{"007", "u:7"},
        YamlCase{"-00", "u:0"}, YamlCase{"-1234567890123456789", "i:-1234567890123456789"},
        // Integral but beyond 64 bits, and negative infinity: floats.
        YamlCase{"18446744073709551616", "f:1.8446744073709552e+19"},
        YamlCase{"-9223372036854775809", "f:-9.2233720368547758e+18"}, YamlCase{"1e30", "f:1e+30"},
        YamlCase{"-inf", "f:-inf"}, YamlCase{"inf", "\"inf\""},
        YamlCase{"Infinity", "\"Infinity\""}, YamlCase{"1e400", "\"1e400\""},
        YamlCase{"-1e400", "f:-inf"}, YamlCase{"1.", "u:1"},
        YamlCase{"0.1", "f:0.10000000000000001"}, YamlCase{"+5", "u:5"}, YamlCase{"1e", "\"1e\""},
        YamlCase{"-e", "\"-e\""}, YamlCase{"1-2", "\"1-2\""}, YamlCase{".5", "f:0.5"},
        YamlCase{"\"42\"", "\"42\""}, YamlCase{"'4.5'", "\"4.5\""}, YamlCase{"yes", "true"},
        YamlCase{"Off", "false"}, YamlCase{"n", "false"}, YamlCase{"'yes'", "\"yes\""},
        YamlCase{"yES", "\"yES\""}, YamlCase{"~", "null"}, YamlCase{"Null", "null"},
        YamlCase{"'~'", "\"~\""}, YamlCase{"hello world", "\"hello world\""},
        YamlCase{"12abc", "\"12abc\""}, YamlCase{"|\n  line\n  two\n", "\"line\ntwo\n\""},
        YamlCase{">-\n  42\n", "u:42"}, YamlCase{"\"a\\0b\"", "\"a\""},
        // Tags.
        YamlCase{"!!int -5", "i:-5"}, YamlCase{"!!int 5", "u:5"}, YamlCase{"!!int 0x10", "u:16"},
        YamlCase{"!!float 2", "f:2"}, YamlCase{"!!str 42", "\"42\""}, YamlCase{"!!str", "\"\""},
        YamlCase{"!!bool yes", "true"}, YamlCase{"!!bool maybe", "null"},
        YamlCase{"[!!bool maybe, !!bool false]", "[null,false]"},
        // Structure, in the tree's member order; keys are never typed.
        YamlCase{"b: 1\na: [x, 2]\nB: {c: ~}\n", "{B:{c:null},a:[\"x\",u:2],b:u:1}"},
        YamlCase{"1: one\ntrue: t\n", "{1:\"one\",true:\"t\"}"},
        YamlCase{"!!str k: v", "{k:\"v\"}"}, YamlCase{"'': empty key", "{:\"empty key\"}"},
        YamlCase{"a:\nb: ''\n", "{a:null,b:\"\"}"},
        YamlCase{"- - 1\n  - 2\n- []\n- {}\n", "[[u:1,u:2],[],{}]"},
        YamlCase{"? a\n: 1\n", "{a:u:1}"},
        // Anchors and aliases: deep copies taken when the alias is read.
        YamlCase{"a: &m {x: 1, y: [2]}\nb: *m\n", "{a:{x:u:1,y:[u:2]},b:{x:u:1,y:[u:2]}}"},
        YamlCase{"- &s 5\n- *s\n- *s\n", "[u:5,u:5,u:5]"},
        YamlCase{"- &l [1]\n- *l\n", "[[u:1],[u:1]]"},
        YamlCase{"&k key: 1\nother: *k\n", "{key:u:1,other:\"key\"}"},
        YamlCase{"a: {p: &q [1, {r: 2}]}\nb: *q\n", "{a:{p:[u:1,{r:u:2}]},b:[u:1,{r:u:2}]}"},
        YamlCase{"- [a, &x b]\n- *x\n", "[[\"a\",\"b\"],\"b\"]"},
        // A repeated key: scalars replace, sequences append, mappings replace.
        YamlCase{"a: 1\na: 2\n", "{a:u:2}"}, YamlCase{"a: 1\na: ~\n", "{a:null}"},
        YamlCase{"a: [1]\na: [2]\n", "{a:[u:1,u:2]}"}, YamlCase{"a: [1]\na: x\n", "{a:\"x\"}"},
        YamlCase{"a: x\na: [1]\n", "{a:[u:1]}"}, YamlCase{"a: [1]\na: {k: v}\n", "{a:{k:\"v\"}}"},
        YamlCase{"a: {x: 1}\na: {y: 2}\n", "{a:{y:u:2}}"}, YamlCase{"a: {x: 1}\na: 5\n", "{a:u:5}"},
        YamlCase{"a: {x: 1}\na: [1]\n", "{a:[u:1]}"}, YamlCase{"a: {x: 1}\na:\n", "{a:null}"},
        YamlCase{"a: [&e 1]\na: *e\n", "{a:u:1}"},
        // Aliases of nodes inside containers that are still open.
        YamlCase{"a: {b: [&x 1, *x]}\n", "{a:{b:[u:1,u:1]}}"},
        YamlCase{"- {a: [x, {b: &d z}]}\n- *d\n", "[{a:[\"x\",{b:\"z\"}]},\"z\"]"},
        YamlCase{"a: [&e 1]\na: [2, *e]\n", "{a:[u:1,u:2,u:1]}"},
        YamlCase{"a: [1, &z 2]\na: [*z]\nb: *z\n", "{a:[u:1,u:2,u:2],b:u:2}"},
        // An anchor's path that a repeated key has reused: the alias reads
        // what the path holds when the alias is read, open containers and
        // the alias's own empty node included.
        YamlCase{"a: {x: &q 1}\na: {y: *q}\n", "{a:{y:null}}"},
        YamlCase{"a: &x [1]\na: [*x]\n", "{a:[u:1,[u:1,null]]}"},
        YamlCase{"a: &x [1, 2]\na: [3, [*x]]\n", "{a:[u:1,u:2,u:3,[[u:1,u:2,u:3,[null]]]]}"},
        YamlCase{"a: &x {k: 1}\na: {j: *x}\n", "{a:{j:{j:null}}}"},
        YamlCase{"a: &x {k: 1}\na: {j: {m: *x}}\n", "{a:{j:{m:{j:{m:null}}}}}"},
        YamlCase{"a: [&x 1]\na: {k: *x}\n", "{a:{k:null}}"},
        // An earlier mapping is gone before the value that replaces it is
        // read, whatever that value is.
        YamlCase{"a: {k: &v 1}\na: *v\n", "{a:null}"},
        YamlCase{"a: {k: 1}\na: !!bool maybe\n", "{a:null}"},
        YamlCase{"a: [1]\na: !!bool maybe\n", "{a:[u:1]}"}));

struct YamlErrorCase {
    const char* input;
    const char* message;
};

class YamlErrorTest : public ::testing::TestWithParam<YamlErrorCase> {};

// The whole message is compared, position included, so a change of wording or of counting in the
// reader has to be matched in the table.
TEST_P(YamlErrorTest, FailsWithMessage) {
    const YamlErrorCase& c = GetParam();
    const ValueResult result = ReadYaml(c.input);
    ASSERT_FALSE(result.Ok()) << c.input;
    EXPECT_EQ(result.ErrorText(), c.message) << c.input;
    // However much was read before the error, the value of a failed result must have size 1.
    EXPECT_EQ(result.GetValue().Size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, YamlErrorTest,
    ::testing::Values(
        YamlErrorCase{"a: 1\n---\nb: 2\n", "Multi-document YAML is not supported."},
        YamlErrorCase{"---\n---\n", "Multi-document YAML is not supported."},
        YamlErrorCase{"--- 1\n--- 2\n", "Multi-document YAML is not supported."},
        YamlErrorCase{"? [a]\n: 1\n", "Unexpected start of sequence. At line: 1 col: 3"},
        YamlErrorCase{"x: 1\n? {a: b}\n: 1\n", "Unexpected start of mapping. At line: 2 col: 3"},
        YamlErrorCase{
            "!!int 1: v\n",
            "Invalid mapping key. Only string scalar keys are allowed. At line: 1 col: 1"},
        YamlErrorCase{
            "a: &k 1\n*k : 2\n",
            "Invalid mapping key. Only string scalar keys are allowed. At line: 2 col: 1"},
        YamlErrorCase{"a: &x 1\nb: &x 2\n",
                      "Duplicate occurrence of anchor \"x\". At line: 2 col: 4"},
        YamlErrorCase{"&x k: &x 1\n", "Duplicate occurrence of anchor \"x\". At line: 1 col: 7"},
        YamlErrorCase{"a: &m\n  b: *m\n",
                      "Cannot deserialize cyclic aliases. Alias \"m\". At line: 2 col: 6"},
        YamlErrorCase{"&r [1, [*r]]",
                      "Cannot deserialize cyclic aliases. Alias \"r\". At line: 1 col: 9"},
        YamlErrorCase{"a: *nowhere\n",
                      "Undefined alias encountered: \"nowhere\". At line: 1 col: 4"},
        YamlErrorCase{"- *later\n- &later 1\n",
                      "Undefined alias encountered: \"later\". At line: 1 col: 3"},
        YamlErrorCase{"!!binary aGVsbG8=", "Unsupported YAML tag 'tag:yaml.org,2002:binary'."},
        YamlErrorCase{"a: !local x", "Unsupported YAML tag '!local'."},
        YamlErrorCase{"!!null ~", "Unsupported YAML tag 'tag:yaml.org,2002:null'."},
        YamlErrorCase{"a: [1, 2\n",
                      "YAML parser error: did not find expected ',' or ']'. At line: 1 col: 0"},
        YamlErrorCase{"a: b: c\n",
                      "YAML parser error: mapping values are not allowed in this context. At "
                      "line: 0 col: 4"},
        YamlErrorCase{"a: 1\n@b\n",
                      "YAML parser error: found character that cannot start any token. At line: 1 "
                      "col: 0"}));

// A tag makes a failed conversion an error for the whole read, where the same kind of text without
// a tag falls back: a plain 1e400 stays a string. !!bool differs again, since "!!bool maybe" gives
// null in the table above. Only the word "yaml" is looked for, so the rest of the message may
// vary.
TEST(YamlReaderTest, TypedScalarConversionFailuresUseTheConversionMessage) {
    for (const char* input :
         {"!!int abc", "!!int -99999999999999999999", "!!float 1e999", "!!float x", "!!int 1.5"}) {
        const ValueResult result = ReadYaml(input);
        EXPECT_FALSE(result.Ok()) << input;
        EXPECT_NE(result.ErrorText().find("yaml"), std::string_view::npos)
            << input << " -> " << result.ErrorText();
    }
}

TEST(YamlReaderTest, AliasCopiesAreIndependent) {
    ValueResult result = ReadYaml("a: &m {x: [1]}\nb: *m\n");
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    // Changes only the copy under b. If the alias shared nodes with its anchor, the new element
    // would show up under a as well.
    result.GetValue().Member("b").Member("x").Append().SetUnsigned(2);
    EXPECT_EQ(ValueText(result.GetValue()), "{a:{x:[u:1]},b:{x:[u:1,u:2]}}");
}

// Builds a0 as a list of ten scalars and each further level as ten aliases of the one before. The
// text grows by one short line per level while the expanded tree grows tenfold: a1 stands for 100
// scalars, a2 for 1,000, a3 for 10,000.
std::string AliasBomb(int levels) {
    std::string text = "a0: &a0 [x, x, x, x, x, x, x, x, x, x]\n";
    for (int level = 1; level <= levels; ++level) {
        const std::string previous = "*a" + std::to_string(level - 1);
        text += "a" + std::to_string(level) + ": &a" + std::to_string(level) + " [";
        for (int i = 0; i < 10; ++i) {
            text += (i == 0 ? "" : ", ") + previous;
        }
        text += "]\n";
    }
    return text;
}

std::uint64_t PeakBytes() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return stats.peakBytesInUse;
}

// Ten aliases of ten aliases, nine levels deep, would be a billion nodes.
TEST(YamlReaderTest, AliasBombFailsFastWithLittleMemory) {
    const std::string bomb = AliasBomb(9);
    // Taken after the input is built and right before the read, so that the difference below
    // covers the reader's own work.
    const std::uint64_t peakBefore = PeakBytes();
    const auto start = std::chrono::steady_clock::now();
    const ValueResult result = ReadYaml(bomb);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(result.Ok());
    // The limit depends on the length of the input, so it is computed with the reader's own
    // function. The text stops after the "a" of the alias name, because the level at which the
    // budget runs out is not fixed here.
    const std::string expected = "Cannot deserialize aliases expanding to more than " +
                                 std::to_string(YamlAliasNodeBudget(bomb.size())) +
                                 " nodes. Alias \"a";
    EXPECT_EQ(result.ErrorText().substr(0, expected.size()), expected) << result.ErrorText();
    // duration_cast drops the fraction, so 9.9 seconds counts as 9 and passes, and 10 seconds
    // fails.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 10);
    EXPECT_LT(PeakBytes() - peakBefore, 64u * 1024 * 1024);
}

// The budget grows with the input: legitimate reuse of a block is fine.
TEST(YamlReaderTest, AliasesWithinBudget) {
    const ValueResult shallow = ReadYaml(AliasBomb(3));  // about 11,000 copied nodes
    ASSERT_TRUE(shallow.Ok()) << shallow.ErrorText();
    // Each element of a3 is a copy of a2, and each element of that is a copy of a1. Following the
    // last element twice therefore reaches a list that must again hold ten, which shows the copies
    // are complete at the far end too.
    EXPECT_EQ(shallow.GetValue().FindMember("a3").Size(), 10u);
    EXPECT_EQ(shallow.GetValue().FindMember("a3").GetElement(9).GetElement(9).Size(), 10u);
    const ValueResult deeper = ReadYaml(AliasBomb(5));  // about 1.1 million
    EXPECT_FALSE(deeper.Ok());
}

// Mappings with more members than are compared one by one, side by side and
// nested, with keys out of order, repeated early and late, and aliases into
// them; checked against a model of the reader's rules.
class LargeMapping {
public:
    // Since 7 shares no factor with the sizes used here (40, 45 and 50), i * 7 + seed reaches
    // every key from k0 to k(keys - 1) exactly once, out of order. With 40 keys and seed 1 the
    // order starts k1, k8, k15, k22, k29, k36, k3. A size divisible by 7 would leave keys out. The
    // values start at seed * 1000, so mappings with different seeds hold different numbers.
    LargeMapping(int keys, int seed) {
        for (int i = 0; i < keys; ++i) {
            Set("k" + std::to_string((i * 7 + seed) % keys), std::to_string(seed * 1000 + i));
        }
        // Repeated while the mapping is still small, and again late.
        Set("k" + std::to_string(seed % keys), "r" + std::to_string(seed));
        // With seed 1 the line above also writes k1, so that key appears three times and late1
        // must win. With the other seeds two different keys are repeated.
        Set("k1", "late" + std::to_string(seed));
    }
    // pairs_ keeps every write in order, repeats included, and becomes the YAML text. model_ keeps
    // only the last value of each key, which is the reader's rule for a repeated key with a scalar
    // value.
    void Set(const std::string& key, const std::string& value) {
        pairs_.emplace_back(key, value);
        model_[key] = value;
    }
    // A member whose value is yaml (a flow node) and reads as `tree`.
    void SetNode(const std::string& key, const std::string& yaml, const std::string& tree) {
        pairs_.emplace_back(key, yaml);
        // The leading "=" marks text that is already in ValueText form, and Tree prints it without
        // the mark. A value given to Set must therefore not begin with "=".
        model_[key] = "=" + tree;
    }
    std::string Yaml() const {
        std::string text = "{";
        for (const auto& [key, value] : pairs_) {
            // A size of 1 means only the opening brace has been written, so the first member gets
            // no separator.
            text += (text.size() == 1 ? "" : ", ") + key + ": " + value;
        }
        return text + "}";
    }
    std::string Tree() const {
        std::string text = "{";
        // std::map goes through the keys in byte order, so k10 comes before k2. The comparison
        // relies on the reader's tree having that same member order.
        for (const auto& [key, value] : model_) {
            text += (text.size() == 1 ? "" : ",") + key + ":" +
                    (value[0] == '=' ? value.substr(1) : Scalar(value));
        }
        return text + "}";
    }

private:
    static std::string Scalar(const std::string& value) {
        // The first character alone decides: 1040 becomes u:1040 and late1 becomes a quoted
        // string. Values passed to Set must therefore be plain decimal integers or start with a
        // letter; a negative number would be rendered as a string.
        return value[0] >= '0' && value[0] <= '9' ? "u:" + value : "\"" + value + "\"";
    }
    std::vector<std::pair<std::string, std::string>> pairs_;
    std::map<std::string, std::string> model_;
};

TEST(YamlReaderTest, LargeMappings) {
    LargeMapping first(40, 1);
    // The anchor sits in the first mapping and its alias in the second, so the alias has to be
    // found after the first large mapping has been closed.
    first.SetNode("anchored", "&big 77", "u:77");
    LargeMapping second(45, 2);
    second.SetNode("copy", "*big", "u:77");
    LargeMapping inner(50, 3);
    // k35 already exists here as a scalar, so the nested mapping added below replaces an earlier
    // value in the middle of a large mapping.
    LargeMapping outer(40, 4);
    // The outer mapping goes on past its nested one, with repeated keys.
    outer.SetNode("k35", inner.Yaml(), inner.Tree());
    outer.Set("k2", "after");
    outer.Set("k39", "after2");
    const std::string text = "[" + first.Yaml() + ", " + second.Yaml() + ", " + outer.Yaml() + "]";
    const ValueResult result = ReadYaml(text);
    ASSERT_TRUE(result.Ok()) << result.ErrorText();
    EXPECT_EQ(ValueText(result.GetValue()),
              "[" + first.Tree() + "," + second.Tree() + "," + outer.Tree() + "]");

    // An alias of a whole large mapping read while its parent is open.
    const ValueResult copied = ReadYaml("a: &m " + first.Yaml() + "\nb: *m\n");
    ASSERT_TRUE(copied.Ok()) << copied.ErrorText();
    EXPECT_EQ(ValueText(copied.GetValue()), "{a:" + first.Tree() + ",b:" + first.Tree() + "}");

    // Failing deep inside staged mappings gives only the message.
    LargeMapping failing(40, 5);
    // The expected tree is left empty because the read fails and Tree is never called on this
    // mapping.
    failing.SetNode("k3", "[1, {x: [*nowhere]}]", "");
    const ValueResult failed = ReadYaml("a: " + failing.Yaml() + "\n");
    // find counts from 0 within the mapping text. Adding 3 for the "a: " in front and 1 because
    // columns start at 1 gives the + 4.
    EXPECT_EQ(failed.ErrorText(), "Undefined alias encountered: \"nowhere\". At line: 1 col: " +
                                      std::to_string(failing.Yaml().find("*nowhere") + 4));
    EXPECT_EQ(failed.GetValue().Size(), 1u);
}

// Gives balanced brackets, for example [[[]]] for 3 levels; the innermost list is empty.
std::string NestedFlow(std::size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

TEST(YamlReaderTest, NestingBound) {
    const ValueResult atBound = ReadYaml(NestedFlow(kMaxYamlDepth));
    ASSERT_TRUE(atBound.Ok()) << atBound.ErrorText();
    const Value* node = &atBound.GetValue();
    std::size_t depth = 1;
    // Each list but the innermost holds exactly one element, so the walk ends at the empty one.
    // For three levels the sizes are 1, 1 and 0, and depth, which starts at 1 for the outermost
    // list, ends at 3.
    while (node->Size() == 1) {
        node = &node->GetElement(0);
        ++depth;
    }
    EXPECT_EQ(depth, kMaxYamlDepth);

    // One level too many is reported at the bracket that crosses the bound: the first 1000
    // brackets fill columns 1 to 1000, so the next one is at column 1001.
    EXPECT_EQ(ReadYaml(NestedFlow(kMaxYamlDepth + 1)).ErrorText(),
              "YAML nesting deeper than 1000 levels is not supported. At line: 1 col: 1001");
    // Without the bound this input would keep the parser busy for minutes.
    EXPECT_EQ(ReadYaml(std::string(200000, '[')).ErrorText(),
              "YAML nesting deeper than 1000 levels is not supported. At line: 1 col: 1001");

    std::string block;
    for (std::size_t i = 0; i <= kMaxYamlDepth; ++i) {
        block += std::string(i, ' ') + "-\n";
    }
    EXPECT_EQ(ReadYaml(block).ErrorText(),
              "YAML nesting deeper than 1000 levels is not supported. At line: 1001 col: 1001");
}

// The bytes 0xFF and 0xFE never occur in UTF-8. Only the 19 characters of the prefix are compared,
// which leaves the parser's own wording open.
TEST(YamlReaderTest, InvalidUtf8IsAParserError) {
    const ValueResult result = ReadYaml("a: \xFF\xFE\n");
    ASSERT_FALSE(result.Ok());
    EXPECT_EQ(result.ErrorText().substr(0, 19), "YAML parser error: ");
}

// Only a leading "---" counts, with spaces allowed before it but not a tab. Valid YAML without the
// marker, such as "a: 1", gives false, so a false result does not mean that ReadYaml would reject
// the text.
TEST(YamlReaderTest, LooksLikeYaml) {
    struct Case {
        const char* text;
        bool expected;
    };
    for (const Case& c :
         {Case{"---", true}, Case{"  --- a", true}, Case{"---\n", true}, Case{"", false},
          Case{"--", false}, Case{"\t---", false}, Case{"a: 1", false}, Case{"{}", false}}) {
        EXPECT_EQ(LooksLikeYaml(c.text), c.expected) << '"' << c.text << '"';
    }
}

}  // namespace
}  // namespace Zarn::Runtime
