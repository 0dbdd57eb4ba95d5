// The members of a structure: ascending unsigned byte order of their names
// whatever the order of insertion, one member per name, and the references
// that stay valid while other structures grow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

// 100003 is prime and 7919 is not a multiple of it, so indices below 100003 give distinct names in
// scattered order: index 1 gives "member 7919", index 13 gives 102947 % 100003, which is "member
// 2944". The size checks rely on there being no repeats.
std::string Name(std::size_t i) {
    return "member " + std::to_string(i * 7919 % 100003);
}

// Every member in the order iteration gives, checked against a model: the
// names strictly ascend (unsigned bytes, as std::string compares them), and
// each holds the last signed number written to it.
void ExpectStructure(const Value& tree, const std::map<std::string, std::int64_t>& model,
                     const std::string& what) {
    // A failed ASSERT leaves only this helper, and the calling test runs on. The text in what
    // tells which of the calls failed.
    ASSERT_EQ(tree.Kind(), ValueKind::Structure) << what;
    ASSERT_EQ(tree.Size(), model.size()) << what;
    ASSERT_EQ(tree.Members().size(), model.size()) << what;
    auto expected = model.begin();
    std::size_t visited = 0;
    for (const auto member : tree.Members()) {
        // Must come before expected is read, since an extra member would otherwise dereference the
        // end of the model.
        ASSERT_NE(expected, model.end()) << what << ": more members than inserted";
        ASSERT_EQ(member.name, expected->first) << what << ", member " << visited;
        // The models in these tests hold numbers counted up from zero or negated multiples of
        // three, so -1 is in none of them and a result of -1 cannot pass as a match.
        ASSERT_EQ(member.value.GetSigned(-1), expected->second) << what << ": " << member.name;
        ++expected;
        ++visited;
    }
    EXPECT_EQ(visited, model.size()) << what;
    // The walk above covers iteration alone. Asking for each name again also catches a member that
    // is visited but cannot be found by its name.
    for (const auto& [name, number] : model) {
        ASSERT_TRUE(tree.HasMember(name)) << what << ": " << name;
        ASSERT_EQ(tree.FindMember(name).GetSigned(-1), number) << what << ": " << name;
    }
}

enum class Order { Ascending, Descending, Shuffled, AscendingThenBefore };

struct InsertCase {
    const char* name;
    std::size_t count;
    Order order;
    std::size_t rewrites;  // duplicates inserted afterwards, shuffled
};

std::vector<std::string> Names(const InsertCase& c) {
    std::vector<std::string> names;
    for (std::size_t i = 0; i < c.count; ++i) {
        names.push_back(Name(i));
    }
    switch (c.order) {
        case Order::Ascending:
            std::sort(names.begin(), names.end());
            break;
        case Order::Descending:
            // Sorting through reverse iterators leaves the smallest name at the back, which gives
            // descending order.
            std::sort(names.rbegin(), names.rend());
            break;
        case Order::Shuffled: {
            // Seeding with the count keeps the shuffle the same from run to run, so a failure can
            // be repeated.
            std::mt19937 random(static_cast<std::uint32_t>(c.count));
            std::shuffle(names.begin(), names.end(), random);
            break;
        }
        case Order::AscendingThenBefore: {
            // A long ordered prefix, then names that all belong before it.
            std::sort(names.begin(), names.end());
            // For 2000 names the cut is at 666: sorted names 666 to 1999 come first, then 0 to
            // 665, each of which belongs before the whole prefix.
            std::rotate(names.begin(),
                        names.begin() + static_cast<std::ptrdiff_t>(names.size() / 3), names.end());
            break;
        }
    }
    return names;
}

class MemberOrderTest : public ::testing::TestWithParam<InsertCase> {};

// Checks the tree against a std::map after the first inserts, after the rewrites and after a copy.
// The numbers keep counting up through both write loops, so no two writes store the same one and
// two members mixed up show as a wrong number.
TEST_P(MemberOrderTest, VisitsNamesInByteOrderOnceEach) {
    const InsertCase& c = GetParam();
    const std::vector<std::string> names = Names(c);
    Value tree;
    std::map<std::string, std::int64_t> model;
    std::int64_t next = 0;
    for (const std::string& name : names) {
        tree.Member(name).SetSigned(next);
        model[name] = next++;
    }
    ExpectStructure(tree, model, std::string(c.name) + " after first inserts");

    // Rewriting a name addresses the member it already has.
    std::mt19937 random(7);
    std::vector<std::string> again = names;
    std::shuffle(again.begin(), again.end(), random);
    // A case can rewrite only part of its names: "hundreds descending" rewrites 300 of 700, and
    // the other 400 must keep their first numbers.
    again.resize(std::min(c.rewrites, again.size()));
    for (const std::string& name : again) {
        Value& member = tree.Member(name);
        // The number from the first insert must still be there. A second member made under the
        // same name would not hold it.
        ASSERT_EQ(member.GetSigned(-1), model[name]) << c.name << ": " << name;
        member.SetSigned(next);
        model[name] = next++;
    }
    ExpectStructure(tree, model, std::string(c.name) + " after duplicates");

    // A deep copy has the same members in the same order.
    const Value copy(tree);
    ExpectStructure(copy, model, std::string(c.name) + " copied");
}

INSTANTIATE_TEST_SUITE_P(
    Inserts, MemberOrderTest,
    ::testing::Values(InsertCase{"one", 1, Order::Ascending, 1},
                      InsertCase{"few descending", 5, Order::Descending, 5},
                      InsertCase{"few shuffled", 20, Order::Shuffled, 20},
                      InsertCase{"at the single-run edge", 33, Order::Descending, 33},
                      InsertCase{"hundreds descending", 700, Order::Descending, 300},
                      InsertCase{"hundreds shuffled", 900, Order::Shuffled, 900},
                      InsertCase{"ordered then earlier names", 2000, Order::AscendingThenBefore,
                                 500},
                      InsertCase{"thousands ascending", 5000, Order::Ascending, 100}),
    [](const auto& info) {
        // GoogleTest allows only letters, digits and underscores here, so "few shuffled" becomes
        // few_shuffled. The names must also stay distinct after the replacement.
        std::string name = info.param.name;
        std::replace_if(
            name.begin(), name.end(), [](char ch) { return !std::isalnum(ch); }, '_');
        return name;
    });

TEST(ValueMembers, OrderIsByUnsignedBytes) {
    Value tree;
    // Compared as signed characters, 0x80 and 0xFF would be negative and come before "B". The list
    // also has the empty name and names that are prefixes of others, where the shorter must come
    // first.
    const char* const inserted[] = {"b", "\xFF", "a", "B", "", "ab", "\x80x", "a\x01", "aa"};
    for (const char* name : inserted) {
        tree.Member(name).SetSigned(1);
    }
    std::vector<std::string> visited;
    for (const auto member : tree.Members()) {
        visited.emplace_back(member.name);
    }
    EXPECT_EQ(visited,
              (std::vector<std::string>{"", "B", "a", "a\x01", "aa", "ab", "b", "\x80x", "\xFF"}));
}

TEST(ValueMembers, HundredThousandMembersInOneStructure) {
    constexpr std::size_t kCount = 100000;
    std::vector<std::string> names;
    names.reserve(kCount);
    for (std::size_t i = 0; i < kCount; ++i) {
        names.push_back("k" + std::to_string(i));
    }
    std::mt19937 random(2026);
    std::shuffle(names.begin(), names.end(), random);
    Value tree;
    std::map<std::string, std::int64_t> model;
    for (std::size_t i = 0; i < kCount; ++i) {
        tree.Member(names[i]).SetSigned(static_cast<std::int64_t>(i));
        model[names[i]] = static_cast<std::int64_t>(i);
    }
    ExpectStructure(tree, model, "100000 shuffled");
    // Rewrites 33334 members, from index 0 to 99999, with negated numbers. The size must stay at
    // 100000, which the next check compares with the model.
    for (std::size_t i = 0; i < kCount; i += 3) {
        tree.Member(names[i]).SetSigned(-static_cast<std::int64_t>(i));
        model[names[i]] = -static_cast<std::int64_t>(i);
    }
    ExpectStructure(tree, model, "100000 with every third rewritten");
}

// A reference to a member survives inserts into other structures of the
// tree, reads and iteration; only inserts into its own structure may move it.
TEST(ValueMembers, MemberReferenceSurvivesWorkElsewhere) {
    Value tree;
    for (int i = 0; i < 40; ++i) {
        tree.Member("before " + std::to_string(i)).SetSigned(i);
    }
    Value& held = tree.Member("held");
    held.SetString("kept");
    Value& sibling = tree.Member("sibling");
    const Value* heldAddress = &tree.FindMember("held");
    ASSERT_EQ(heldAddress, &held);
    // Inserts from "s499" down to "s0", so each round adds to the sibling, and reads the held text
    // in between.
    for (int i = 500; i-- > 0;) {
        sibling.Member("s" + std::to_string(i)).SetSigned(i);
        held.GetString();
    }
    std::size_t visited = 0;
    for (const auto member : tree.Members()) {
        visited += member.value.IsEmpty() ? 0 : 1;
    }
    // The 40 numbered members, "held" and "sibling".
    EXPECT_EQ(visited, 42u);
    // Comparing addresses rather than contents: an equal value at another place would not do.
    EXPECT_EQ(&tree.FindMember("held"), &held);
    EXPECT_EQ(held.GetString(), "kept");
    // A member that is itself a structure keeps its place while it grows.
    Value& inner = tree.Member("sibling");
    for (int i = 0; i < 300; ++i) {
        // 37 and 300 share no factor, so the 300 names are distinct but out of order: i = 9 gives
        // 333 % 300, "t33". With the 500 members from before, the size becomes 800.
        inner.Member("t" + std::to_string(i * 37 % 300)).SetSigned(i);
    }
    EXPECT_EQ(&tree.FindMember("sibling"), &inner);
    EXPECT_EQ(inner.Size(), 800u);
}

TEST(ValueMembers, EmptiedStructureRefillsInOrderAndGivesEverythingBack) {
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    {
        // The inner scope destroys the tree before the second reading of the figures.
        Value tree;
        for (int round = 0; round < 3; ++round) {
            std::map<std::string, std::int64_t> model;
            // Each round a different set, in an order that fills both runs.
            for (int i = 400; i-- > 0;) {
                const std::string name =
                    "r" + std::to_string(round) + "/" + std::to_string(i * 13 % 400);
                // 13 and 400 share no factor, so a round makes 400 different names: i = 399 gives
                // 387, i = 398 gives 374, and so on down with wraps.
                tree.Member(name).SetSigned(i);
                model[name] = i;
            }
            ExpectStructure(tree, model, "round " + std::to_string(round));
            tree.Clear();
            EXPECT_EQ(tree.Size(), 0u);
            EXPECT_TRUE(tree.Members().empty());
            EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
            EXPECT_EQ(tree.Arena()->InternedEntries(), 0u);
            // An empty structure must iterate as an empty range too, and the next round then
            // inserts into it.
            tree.MakeStructure();
            EXPECT_EQ(tree.Members().begin(), tree.Members().end());
        }
    }
    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    // Allocated less freed is what is still in use. The totals themselves may grow while the tests
    // run, so only the differences are compared.
    EXPECT_EQ(after.bytesAllocated - after.bytesFreed, before.bytesAllocated - before.bytesFreed);
    EXPECT_EQ(after.allocations - after.frees, before.allocations - before.frees);
}

}  // namespace
}  // namespace Zarn::Runtime
