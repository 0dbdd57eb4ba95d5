/*
 * Checks how the plugin allocation functions move the process-wide memory counters. The fixture
 * makes one allocation to start counting and then stores a snapshot, and the tests compare later
 * snapshots with it or with one taken midway. Byte counts are expected in usable block sizes, so a
 * block's size has to be read while the block is alive.
 */
#include "runtime/memory/allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "runtime/abi/memory_stats.h"
#include "runtime/platform/heap.h"

namespace Zarn::Runtime {
namespace {

// Filling the struct with 0xFF first makes a field that ReadMemoryStats leaves unset show up as a
// huge number and not as a believable zero. It also gives padding bytes a fixed value for memcmp.
PluginMemoryStats Read() {
    PluginMemoryStats stats;
    std::memset(&stats, 0xFF, sizeof(stats));
    ReadMemoryStats(&stats);
    return stats;
}

// Counters are process-wide, so each case works with differences.
class PluginAllocatorCounters : public ::testing::Test {
protected:
    void SetUp() override {
        // The first allocation switches counting on.
        PluginFree(PluginAllocate(1));
        // Taken after the warm-up pair, so that allocation and its free do not count in the
        // differences.
        before_ = Read();
    }
    PluginMemoryStats before_{};
};

TEST_F(PluginAllocatorCounters, FreeOfNullChangesNothing) {
    PluginFree(nullptr);
    const PluginMemoryStats after = Read();
    // Compares whole snapshots, so a change in the peak figures would be caught as well as one in
    // the counts.
    EXPECT_EQ(std::memcmp(&before_, &after, sizeof(after)), 0);
    EXPECT_EQ(after.zero0, 0u);
    EXPECT_EQ(after.zero1, 0u);
}

TEST_F(PluginAllocatorCounters, AllocateAndFreeCountUsableSizes) {
    void* block = PluginAllocate(10);
    ASSERT_NE(block, nullptr);
    // The allocator may round 10 bytes up. The counters use the rounded size, which keeps the
    // amounts added and later subtracted equal.
    const std::size_t usable = PluginBlockSize(block);
    EXPECT_GE(usable, 10u);
    const PluginMemoryStats allocated = Read();
    EXPECT_EQ(allocated.allocations - before_.allocations, 1u);
    EXPECT_EQ(allocated.bytesAllocated - before_.bytesAllocated, usable);
    EXPECT_EQ(allocated.frees, before_.frees);

    PluginFree(block);
    const PluginMemoryStats freed = Read();
    EXPECT_EQ(freed.frees - before_.frees, 1u);
    EXPECT_EQ(freed.bytesFreed - before_.bytesFreed, usable);
}

TEST_F(PluginAllocatorCounters, DuplicateTextCopiesAndCounts) {
    char* copy = PluginDuplicateText("hello");
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "hello");
    const PluginMemoryStats after = Read();
    EXPECT_EQ(after.allocations - before_.allocations, 1u);
    EXPECT_EQ(after.bytesAllocated - before_.bytesAllocated, PluginBlockSize(copy));
    PluginFree(copy);
    // Null input gives null and not an empty copy.
    EXPECT_EQ(PluginDuplicateText(nullptr), nullptr);
}

TEST_F(PluginAllocatorCounters, ReallocateCountsAFreeThenAnAllocation) {
    void* block = PluginAllocate(16);
    // Must be read before reallocating, since the old pointer may not be used afterwards.
    const std::size_t oldSize = PluginBlockSize(block);
    // Fifteen characters and the terminating zero fill the 16 requested bytes exactly.
    std::memcpy(block, "0123456789abcde", 16);
    // A fresh baseline, so the first allocation stays out of the differences below.
    const PluginMemoryStats mid = Read();

    void* grown = PluginReallocate(block, 100000);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(std::memcmp(grown, "0123456789abcde", 16), 0);
    const PluginMemoryStats after = Read();
    EXPECT_EQ(after.frees - mid.frees, 1u);
    EXPECT_EQ(after.bytesFreed - mid.bytesFreed, oldSize);
    EXPECT_EQ(after.allocations - mid.allocations, 1u);
    EXPECT_EQ(after.bytesAllocated - mid.bytesAllocated, PluginBlockSize(grown));
    PluginFree(grown);
}

TEST_F(PluginAllocatorCounters, ReallocateOfNullIsOneAllocation) {
    void* block = PluginReallocate(nullptr, 32);
    ASSERT_NE(block, nullptr);
    const PluginMemoryStats after = Read();
    EXPECT_EQ(after.allocations - before_.allocations, 1u);
    EXPECT_EQ(after.frees, before_.frees);
    PluginFree(block);
}

TEST_F(PluginAllocatorCounters, PeakRisesOnlyWithAllocationsAndRecordsLiveBlocks) {
    // The next size is the gap up to the old peak plus 65536. With 200000 bytes in use and a peak
    // of 1000000 it is 865536, which brings use to 1065536 and so sets a new peak.
    const std::uint64_t inUse = before_.bytesAllocated - before_.bytesFreed;
    // Large enough to exceed any peak reached so far in this process.
    const std::size_t size = static_cast<std::size_t>(before_.peakBytesInUse - inUse) + 65536;
    void* big = PluginAllocate(size);
    ASSERT_NE(big, nullptr);
    const PluginMemoryStats raised = Read();
    // Right after a new peak is set, the recorded figures must equal the current use and the
    // current number of live blocks.
    EXPECT_EQ(raised.peakBytesInUse, raised.bytesAllocated - raised.bytesFreed);
    EXPECT_EQ(raised.liveBlocksAtPeak, raised.allocations - raised.frees);

    PluginFree(big);
    const PluginMemoryStats freed = Read();
    // Freeing lowers current use but not the record, and the block count stays the one noted at
    // that moment.
    EXPECT_EQ(freed.peakBytesInUse, raised.peakBytesInUse);
    EXPECT_EQ(freed.liveBlocksAtPeak, raised.liveBlocksAtPeak);

    // An allocation below the peak leaves both figures alone.
    void* small = PluginAllocate(8);
    const PluginMemoryStats below = Read();
    EXPECT_EQ(below.peakBytesInUse, raised.peakBytesInUse);
    EXPECT_EQ(below.liveBlocksAtPeak, raised.liveBlocksAtPeak);
    PluginFree(small);
}

}  // namespace
}  // namespace Zarn::Runtime
