/*
 * Allocates, grows and frees heap blocks from 0 bytes to 1 MiB, checking reported sizes and that
 * contents survive a reallocation.
 */
#include "runtime/platform/heap.h"

#include <gtest/gtest.h>

#include <cstring>

namespace Zarn::Platform {
namespace {

TEST(HeapTest, BlocksReportAtLeastTheirSizeAndKeepTheirBytesWhenMoved) {
    EXPECT_EQ(HeapBlockSize(nullptr), 0u);
    for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{24}, std::size_t{4096},
                             std::size_t{1} << 20}) {
        SCOPED_TRACE(size);
        void* block = HeapAllocate(size);
        ASSERT_NE(block, nullptr);
        EXPECT_GE(HeapBlockSize(block), size);
        std::memset(block, 0x5A, size);
        // The block may move, so from here on `block` is stale and `grown` is the one to read and
        // free.
        void* grown = HeapReallocate(block, size + 100);
        ASSERT_NE(grown, nullptr);
        EXPECT_GE(HeapBlockSize(grown), size + 100);
        const auto* bytes = static_cast<const unsigned char*>(grown);
        // Samples large blocks: 4096 bytes give a step of 65 and 64 reads, 24 bytes a step of 1.
        for (std::size_t i = 0; i < size; i += 1 + size / 64) {
            ASSERT_EQ(bytes[i], 0x5A) << i;
        }
        HeapFree(grown);
    }
}

TEST(HeapTest, ReallocatingNothingAllocates) {
    void* block = HeapReallocate(nullptr, 32);
    ASSERT_NE(block, nullptr);
    EXPECT_GE(HeapBlockSize(block), 32u);
    HeapFree(block);
    HeapFree(nullptr);
}

}  // namespace
}  // namespace Zarn::Platform
