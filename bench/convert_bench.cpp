// Native <-> Value conversion of a list of small registered structures, the
// shape of a typical list response (three texts and an enumerator each).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/binding/native_conversion.h"
#include "runtime/binding/native_registration.h"
#include "runtime/binding/registry.h"

namespace {

using namespace Zarn::Runtime;

enum class BenchKind : std::int32_t { First = 0, Second = 1 };

struct BenchRecord {
    std::string id;
    BenchKind kind = BenchKind::First;
    std::string title;
    std::string text;
};

constexpr std::size_t kRecords = 100;

struct Fixture {
    Fixture() {
        // The registry is initialised before anything is registered, and the enumeration goes in
        // ahead of the structure that has a member of its type.
        registry.Initialize();
        RegisterEnum<BenchKind>(registry, "BenchKind")
            .Enumerator("First", BenchKind::First)
            .Enumerator("Second", BenchKind::Second);
        RegisterStruct<BenchRecord>(registry, "BenchRecord")
            .Member("id", &BenchRecord::id)
            .Member("kind", &BenchRecord::kind)
            .Member("title", &BenchRecord::title)
            .Member("text", &BenchRecord::text);
        // Identifiers run from "1" to "100" and the kinds alternate. Each text is 48 times one
        // letter, starting again at 'a' with record 26; that is longer than the common standard
        // libraries keep inside a string object, so copying one takes a heap block.
        for (std::size_t i = 0; i < kRecords; ++i) {
            records.push_back({std::to_string(i + 1),
                               i % 2 == 0 ? BenchKind::First : BenchKind::Second,
                               "Agreement title " + std::to_string(i),
                               std::string(48, static_cast<char>('a' + i % 26))});
        }
    }

    BindingRegistry registry;
    std::vector<BenchRecord> records;
};

// Built on the first call, which each benchmark makes ahead of its timed loop, so registration is
// not measured.
Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_RecordsToValue(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        // The result is destroyed at the end of each pass, so its release is part of the measured
        // time.
        ValueResult result = ToValue(fixture.registry, fixture.records);
        benchmark::DoNotOptimize(result.GetValue().Size());
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RecordsToValue);

void BM_RecordsFromValue(benchmark::State& state) {
    Fixture& fixture = Shared();
    ValueResult value = ToValue(fixture.registry, fixture.records);
    // Lives outside the loop, so later passes convert into the vector the previous one filled; the
    // round trip starts from an empty one each time.
    std::vector<BenchRecord> records;
    for (auto _ : state) {
        ValueResult result = FromValue(fixture.registry, value.GetValue(), records, "records");
        benchmark::DoNotOptimize(records.data());
        if (!result.Ok()) {
            state.SkipWithError("conversion failed");
            // SkipWithError does not leave the loop by itself.
            break;
        }
    }
    // Counts records rather than lists: 2000 passes report 200000 items.
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RecordsFromValue);

void BM_RecordsRoundTrip(benchmark::State& state) {
    Fixture& fixture = Shared();
    for (auto _ : state) {
        ValueResult value = ToValue(fixture.registry, fixture.records);
        std::vector<BenchRecord> records;
        ValueResult back = FromValue(fixture.registry, value.GetValue(), records, "records");
        benchmark::DoNotOptimize(records.data());
        if (!back.Ok()) {
            state.SkipWithError("conversion failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kRecords);
}
BENCHMARK(BM_RecordsRoundTrip);

}  // namespace
