// The formatter against the C library's snprintf on the system's own
// message templates.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "runtime/support/format_text.h"
#include "runtime/support/named_template.h"

namespace {

using Zarn::Runtime::FieldMap;
using Zarn::Runtime::FormatArg;
using Zarn::Runtime::FormatText;
using Zarn::Runtime::FormatTextArgs;
using Zarn::Runtime::FormatTextInto;
using Zarn::Runtime::NamedTemplate;

// Times the project's formatter and snprintf on equal work, in pairs: into a caller's buffer, into
// a new string, and from a template with named fields. Inputs are set up ahead of the loops, and
// results are passed to the benchmark library's barriers so that the compiler cannot drop the
// work.
constexpr const char* kRangeTemplate = "Value %1 for '%2' of type %3 is out of range";
// Takes its arguments in order where the template above numbers them. Both are meant for the same
// three, giving "Value 300 for 'x' of type uint8 is out of range".
constexpr const char* kRangePrintf = "Value %d for '%s' of type %s is out of range";

void BM_Format_FormatTextIntoNumbered(benchmark::State& state) {
    char buffer[4096];
    int value = 300;
    for (auto _ : state) {
        // Makes the compiler treat value as possibly changed, so it cannot work out the text for
        // 300 in advance.
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(
            FormatTextInto(buffer, sizeof buffer, kRangeTemplate, value, "x", "uint8"));
        // Makes the bytes written to buffer count as read; otherwise the stores could be left out.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Format_FormatTextIntoNumbered);

void BM_Format_SnprintfNumbered(benchmark::State& state) {
    char buffer[4096];
    int value = 300;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        benchmark::DoNotOptimize(
            std::snprintf(buffer, sizeof buffer, kRangePrintf, value, "x", "uint8"));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_Format_SnprintfNumbered);

void BM_Format_FormatTextNumbered(benchmark::State& state) {
    int value = 300;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        // Constructed and destroyed in each pass, so any allocation for the string is part of the
        // time.
        std::string text = FormatText(kRangeTemplate, value, "x", "uint8");
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Format_FormatTextNumbered);

// snprintf into a buffer and then into a string, as FormatText delivers it.
void BM_Format_SnprintfToStringNumbered(benchmark::State& state) {
    char buffer[4096];
    int value = 300;
    for (auto _ : state) {
        benchmark::DoNotOptimize(value);
        const int length = std::snprintf(buffer, sizeof buffer, kRangePrintf, value, "x", "uint8");
        // snprintf returns the length without the terminator, 47 here, which fits the buffer;
        // passing it on saves the string a search for the end.
        std::string text(buffer, static_cast<std::size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Format_SnprintfToStringNumbered);

void BM_Format_NamedTemplateThenFormatText(benchmark::State& state) {
    // One array serves both steps below; the count of 3 passed to them must match its length.
    const FormatArg args[] = {FormatArg("GET"), FormatArg("/kel-license-agreement/v1/agreements"),
                              FormatArg("connection reset")};
    for (auto _ : state) {
        // New in each pass, so entries from one pass cannot carry over into the next.
        FieldMap fields;
        const std::string numbered =
            NamedTemplate("Error response for {method} {url}: {error}", args, 3, fields);
        std::string text = FormatTextArgs(numbered, args, 3);
        benchmark::DoNotOptimize(text.data());
        benchmark::DoNotOptimize(fields.size());
    }
}
BENCHMARK(BM_Format_NamedTemplateThenFormatText);

void BM_Format_SnprintfNamedEquivalent(benchmark::State& state) {
    char buffer[4096];
    // Strings are made ahead of the loop. No field map is built here, so this is the cost of the
    // text alone.
    const std::string method = "GET";
    const std::string url = "/kel-license-agreement/v1/agreements";
    const std::string error = "connection reset";
    for (auto _ : state) {
        const int length = std::snprintf(buffer, sizeof buffer, "Error response for %s %s: %s",
                                         method.c_str(), url.c_str(), error.c_str());
        std::string text(buffer, static_cast<std::size_t>(length));
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_Format_SnprintfNamedEquivalent);

}  // namespace
