/*
 * Checks that the forms of operator new and delete feed the plug-in's memory counters and keep the
 * alignment asked for. A table pairs each allocation form with its matching release, and Measure
 * runs one pair between snapshots of the statistics, so a form that bypasses the counting shows up
 * as a difference of 0. Other allocations made while a pair is measured would spoil the figures.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <new>
#include <string_view>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

PluginMemoryStats Read() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return stats;
}

// Keeps the compiler from pairing up and removing the calls under test.
void* volatile g_sink = nullptr;

struct Counts {
    std::uint64_t allocations;
    std::uint64_t frees;
};

// Three snapshots let allocation and release be judged apart: allocations are counted up to the
// middle one, frees from there on. Going from 5 allocations and 3 frees to 6 and 3, then to 6 and
// 4, gives {1, 1}.
template <typename Allocate, typename Release>
Counts Measure(Allocate allocate, Release release) {
    const PluginMemoryStats before = Read();
    g_sink = allocate();
    const PluginMemoryStats mid = Read();
    release(g_sink);
    const PluginMemoryStats after = Read();
    EXPECT_EQ(mid.frees, before.frees);
    return {mid.allocations - before.allocations, after.frees - mid.frees};
}

struct alignas(256) Wide {
    unsigned char bytes[256];
};

TEST(GlobalNewDelete, EveryFormGoesThroughTheCountingFunctions) {
    // The lambdas capture nothing, so they convert to plain function pointers and one table can
    // hold them.
    const struct {
        const char* form;
        void* (*allocate)();
        void (*release)(void*);
    } cases[] = {
        {"plain", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p); }},
        {"array", [] { return ::operator new[](24); }, [](void* p) { ::operator delete[](p); }},
        {"sized", [] { return ::operator new(24); }, [](void* p) { ::operator delete(p, 24); }},
        {"sized array", [] { return ::operator new[](24); },
         [](void* p) { ::operator delete[](p, 24); }},
        {"nothrow", [] { return ::operator new(24, std::nothrow); },
         [](void* p) { ::operator delete(p, std::nothrow); }},
        {"nothrow array", [] { return ::operator new[](24, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::nothrow); }},
        {"aligned", [] { return ::operator new (24, std::align_val_t{256}); },
         [](void* p) { ::operator delete (p, std::align_val_t{256}); }},
        {"aligned array", [] { return ::operator new[](24, std::align_val_t{256}); },
         [](void* p) { ::operator delete[](p, std::align_val_t{256}); }},
        {"aligned sized", [] { return ::operator new (24, std::align_val_t{256}); },
         [](void* p) { ::operator delete (p, 24, std::align_val_t{256}); }},
        {"aligned sized array", [] { return ::operator new[](24, std::align_val_t{256}); },
         [](void* p) { ::operator delete[](p, 24, std::align_val_t{256}); }},
        {"aligned nothrow", [] { return ::operator new (24, std::align_val_t{256}, std::nothrow); },
         [](void* p) { ::operator delete (p, std::align_val_t{256}, std::nothrow); }},
        {"aligned nothrow array",
         [] { return ::operator new[](24, std::align_val_t{256}, std::nothrow); },
         [](void* p) { ::operator delete[](p, std::align_val_t{256}, std::nothrow); }},
    };
    for (const auto& c : cases) {
        // Set up before Measure takes its first snapshot, so that memory the trace needs is not
        // counted.
        SCOPED_TRACE(c.form);
        const Counts counts = Measure(c.allocate, [&](void* p) {
            // The name decides whether alignment is checked, so a new aligned form must keep this
            // prefix.
            if (std::string_view(c.form).starts_with("aligned")) {
                EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 256, 0u);
            }
            c.release(p);
        });
        EXPECT_EQ(counts.allocations, 1u);
        EXPECT_EQ(counts.frees, 1u);
    }
}

TEST(GlobalNewDelete, NewExpressionsOfOverAlignedTypesAreAligned) {
    // The type's alignment of 256 exceeds the default of operator new, so this expression picks
    // the align_val_t overload.
    Wide* wide = new Wide[3];
    g_sink = wide;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(wide) % alignof(Wide), 0u);
    // The last byte of the array, at offset 2 * 256 + 255 = 767 of 768.
    wide[2].bytes[255] = 1;
    delete[] wide;
}

TEST(GlobalNewDelete, ZeroSizeGivesDistinctBlocks) {
    void* a = ::operator new(0);
    // The first block must still be held here; once freed, its address could rightly be given out
    // again.
    void* b = ::operator new(0);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(a, b);
    ::operator delete(a);
    ::operator delete(b);
}

}  // namespace
}  // namespace Zarn::Runtime
