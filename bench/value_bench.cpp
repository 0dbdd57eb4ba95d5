// Building and tearing down a typical request tree: our Value against the
// same tree in standard containers.
// GCC 12 reports a false -Wrestrict inside std::string at -O3 for the
// standard-container side of the comparison.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wrestrict"
#endif

#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

#include "runtime/abi/host_value.h"
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/page_pool.h"
#include "runtime/binding/value.h"

namespace {

using Zarn::Runtime::HostValue;
using Zarn::Runtime::PagePool;
using Zarn::Runtime::PagePoolStats;
using Zarn::Runtime::Value;

// Sizes the name table as well as the loops. Raising it without adding names would leave null
// pointers at the end of the table, which must not reach std::string.
constexpr int kItems = 20;

const char* const kItemNames[kItems] = {
    "End User Licence Agreement", "Terms of Use",     "Privacy Notice",  "Cookie Policy",
    "Community Guidelines",       "Refund Policy",    "Data Processing", "Beta Agreement",
    "Marketing Consent",          "Age Confirmation", "Regional Terms",  "Store Terms",
    "Subscription Terms",         "Creator Policy",   "Esports Rules",   "Anti-Cheat Notice",
    "Voice Chat Terms",           "Trading Policy",   "Gift Card Terms", "Support Policy"};

// Must stay in step with BuildStd, member for member and value for value, or the two sides no
// longer measure the same tree: ten members at the root and twenty items of four members each.
void BuildValue(Value& tree) {
    tree.Member("id").SetUnsigned(4242);
    tree.Member("region").SetString("EUW");
    tree.Member("locale").SetString("en_GB");
    tree.Member("method").SetString("POST");
    tree.Member("path").SetString("/kel-license-agreement/v1/agreements/2/accept");
    tree.Member("contentType").SetString("application/json");
    tree.Member("accepted").SetBool(true);
    tree.Member("version").SetSigned(18);
    tree.Member("digest").SetString("9e107d9d372bb6826bd81d3542a419d6");
    // The reference is taken after the other root members exist, and none is added while it is in
    // use.
    Value& items = tree.Member("items");
    // BuildStd reserves the same number, so neither side pays for growing the list.
    items.Reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        Value& item = items.Append();
        item.Member("id").SetUnsigned(static_cast<std::uint64_t>(i));
        item.Member("name").SetString(kItemNames[i]);
        // Half of the items get each type, and 7 of the 20 are pending: 0, 3, 6, 9, 12, 15 and 18.
        item.Member("licenseType").SetString(i % 2 == 0 ? "EULA" : "TOU");
        item.Member("pending").SetBool(i % 3 == 0);
    }
}

// Declared ahead because the two containers below name it as their element before it is defined.
struct StdNode;
using StdMap = std::map<std::string, StdNode>;
using StdList = std::vector<StdNode>;
// A struct rather than an alias, since a variant alias could not refer to itself. With monostate
// first, a new node is empty, which lets operator[] create one before its value is assigned.
struct StdNode {
    std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, StdList,
                 StdMap>
        value;
};

void BuildStd(StdNode& tree) {
    StdMap& root = tree.value.emplace<StdMap>();
    // The exact type picks the variant's alternative. A plain int could go to more than one number
    // type and would not compile, and strings are spelled out so that a literal is not taken for a
    // bool.
    root["id"].value = std::uint64_t{4242};
    root["region"].value = std::string("EUW");
    root["locale"].value = std::string("en_GB");
    root["method"].value = std::string("POST");
    root["path"].value = std::string("/kel-license-agreement/v1/agreements/2/accept");
    root["contentType"].value = std::string("application/json");
    root["accepted"].value = true;
    root["version"].value = std::int64_t{18};
    root["digest"].value = std::string("9e107d9d372bb6826bd81d3542a419d6");
    StdList& items = root["items"].value.emplace<StdList>();
    items.reserve(kItems);
    for (int i = 0; i < kItems; ++i) {
        // Adds an empty node and turns it into a map in place, so no finished item is copied into
        // the list.
        StdMap& item = items.emplace_back().value.emplace<StdMap>();
        item["id"].value = static_cast<std::uint64_t>(i);
        item["name"].value = std::string(kItemNames[i]);
        item["licenseType"].value = std::string(i % 2 == 0 ? "EULA" : "TOU");
        item["pending"].value = i % 3 == 0;
    }
}

// Divides the growth of the pool's totals by the iterations: 500 pages over 100 iterations are 5
// per tree. The caller has to read the earlier totals right before its loop.
void ReportPages(benchmark::State& state, const PagePoolStats& before) {
    const PagePoolStats after = PagePool::Instance().Stats();
    const auto iterations = static_cast<double>(state.iterations());
    state.counters["pages/tree"] =
        static_cast<double>(after.pagesAcquired - before.pagesAcquired) / iterations;
    state.counters["reservations/tree"] =
        static_cast<double>(after.reservationsMade - before.reservationsMade) / iterations;
}

// The tree dies at the end of each iteration, so teardown is timed together with building, and no
// two of these trees are alive at once.
void BM_ValueRequestTree(benchmark::State& state) {
    const PagePoolStats before = PagePool::Instance().Stats();
    for (auto _ : state) {
        Value tree;
        BuildValue(tree);
        benchmark::DoNotOptimize(tree);
    }
    ReportPages(state, before);
}
BENCHMARK(BM_ValueRequestTree);

// The same, while another tree elsewhere in the process keeps a page of
// the pool in use, as the plug-in's long-lived trees do: the reservation
// then stays and the request tree's pages come from it.
void BM_ValueRequestTreeBesideALiveTree(benchmark::State& state) {
    // Built before the totals are read, so its own pages are not counted, and kept alive until the
    // function returns, after the whole loop.
    Value resident;
    for (int i = 0; i < 40; ++i) {
        resident.Member("k" + std::to_string(i)).SetSigned(i);
    }
    const PagePoolStats before = PagePool::Instance().Stats();
    for (auto _ : state) {
        Value tree;
        BuildValue(tree);
        benchmark::DoNotOptimize(tree);
    }
    ReportPages(state, before);
}
BENCHMARK(BM_ValueRequestTreeBesideALiveTree);

// With only two members, the fixed cost of having a tree at all weighs far more than in the
// request tree.
void BM_ValueSmallTree(benchmark::State& state) {
    const PagePoolStats before = PagePool::Instance().Stats();
    for (auto _ : state) {
        Value tree;
        tree.Member("id").SetUnsigned(7);
        tree.Member("name").SetString("Terms of Use");
        benchmark::DoNotOptimize(tree);
    }
    ReportPages(state, before);
}
BENCHMARK(BM_ValueSmallTree);

// The counterpart of BM_ValueRequestTree. It reports no page counters because standard containers
// do not use the page pool.
void BM_StdRequestTree(benchmark::State& state) {
    for (auto _ : state) {
        StdNode tree;
        BuildStd(tree);
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_StdRequestTree);

void BM_StdSmallTree(benchmark::State& state) {
    for (auto _ : state) {
        StdNode tree;
        StdMap& root = tree.value.emplace<StdMap>();
        root["id"].value = std::uint64_t{7};
        root["name"].value = std::string("Terms of Use");
        benchmark::DoNotOptimize(tree);
    }
}
BENCHMARK(BM_StdSmallTree);

// A deep copy of a built tree into a fresh root (its own arena), then both
// copies' teardown of the new one.
void BM_ValueDeepCopy(benchmark::State& state) {
    Value source;
    // The source is built once, before the totals are read, so only the copies show in the time
    // and in the counters.
    BuildValue(source);
    const PagePoolStats before = PagePool::Instance().Stats();
    for (auto _ : state) {
        Value copy(source);
        benchmark::DoNotOptimize(copy);
    }
    ReportPages(state, before);
}
BENCHMARK(BM_ValueDeepCopy);

// Copies every map, list and string of the source node by node through the variant's copy
// constructor.
void BM_StdDeepCopy(benchmark::State& state) {
    StdNode source;
    BuildStd(source);
    for (auto _ : state) {
        StdNode copy(source);
        benchmark::DoNotOptimize(copy);
    }
}
BENCHMARK(BM_StdDeepCopy);

// What every response and every event payload goes through: the tree to the
// host's records, those back into a fresh tree, and both released.
void BM_ValueHostRoundTrip(benchmark::State& state) {
    Value source;
    BuildValue(source);
    // The source is built outside the loop, so the time covers the two conversions and the release
    // of their results.
    for (auto _ : state) {
        HostValue host{};
        Zarn::Runtime::ToHostValue(source, host);
        Value back;
        if (!Zarn::Runtime::FromHostValue(host, back, "tree")) {
            state.SkipWithError("conversion from the host failed");
            // The early return would skip the release below, so the host's records are given back
            // here first.
            Zarn::Runtime::ReleaseHostValue(host);
            return;
        }
        Zarn::Runtime::ReleaseHostValue(host);
        benchmark::DoNotOptimize(back);
    }
}
BENCHMARK(BM_ValueHostRoundTrip);

}  // namespace
