// A text copy that is the process's first allocation must be counted like
// any other, or freeing it leaves more frees than allocations and the host
// reads wrapped figures.
#include <gtest/gtest.h>

#include "runtime/memory/allocator.h"
#include "runtime/abi/memory_stats.h"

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

}  // namespace
}  // namespace Zarn::Runtime
