#include "runtime/platform/virtual_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace Zarn::Platform {
namespace {

// The value arenas take 64 KiB regions aligned to their size and find a
// block's region by masking its address, so the alignment is load-bearing.
TEST(VirtualMemoryTest, RegionsAreAlignedWritableAndReleased) {
    struct Case {
        std::size_t size;
        std::size_t alignment;
    };
    const Case cases[] = {
        {64 * 1024, 64 * 1024},
        {128 * 1024, 64 * 1024},
        // Beyond the system's allocation granularity on every system here.
        {64 * 1024, 256 * 1024},
        {256 * 1024, 1024 * 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " aligned to " << c.alignment);
        void* regions[4] = {};
        for (void*& region : regions) {
            region = ReserveRegion(c.size, c.alignment);
            ASSERT_NE(region, nullptr);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(region) % c.alignment, 0u);
            // Committed at once: both ends can be written and read back.
            auto* bytes = static_cast<unsigned char*>(region);
            std::memset(bytes, 0xA5, c.size);
            EXPECT_EQ(bytes[0], 0xA5);
            EXPECT_EQ(bytes[c.size - 1], 0xA5);
        }
        for (void* region : regions) {
            ReleaseRegion(region, c.size);
        }
    }
    ReleaseRegion(nullptr, 64 * 1024);  // nothing to give back
}

}  // namespace
}  // namespace Zarn::Platform
