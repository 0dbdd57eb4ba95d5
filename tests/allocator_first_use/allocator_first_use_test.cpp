// A text copy or a reallocation from nothing that is the process's first
// allocation must be counted like any other, or freeing it leaves more frees
// than allocations and the host reads wrapped figures. Each case runs in a
// process of its own.
#include <gtest/gtest.h>

#include "runtime/abi/memory_stats.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

TEST(AllocatorFirstUse, FirstTextCopyIsCountedAndItsFreeBalances) {
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    ASSERT_EQ(before.allocations, 0u) << "something allocated before the test started";

    char* copy = PluginDuplicateText("first");
    ASSERT_NE(copy, nullptr);
    PluginFree(copy);

    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    EXPECT_EQ(after.allocations, 1u);
    EXPECT_EQ(after.frees, 1u);
    EXPECT_EQ(after.bytesAllocated, after.bytesFreed);
}

TEST(AllocatorFirstUse, FirstReallocationFromNothingIsCountedAndItsFreeBalances) {
    PluginMemoryStats before{};
    ReadMemoryStats(&before);
    ASSERT_EQ(before.allocations, 0u) << "something allocated before the test started";

    void* block = PluginReallocate(nullptr, 48);
    ASSERT_NE(block, nullptr);
    block = PluginReallocate(block, 4096);
    ASSERT_NE(block, nullptr);
    PluginFree(block);

    PluginMemoryStats after{};
    ReadMemoryStats(&after);
    EXPECT_EQ(after.allocations, after.frees);
    EXPECT_EQ(after.bytesAllocated, after.bytesFreed);
    EXPECT_GT(after.bytesAllocated, 0u);
}

}  // namespace
}  // namespace Zarn::Runtime
