// The handshake as a host performs it: dlopen the built library, call the
// entry point with a version, read the record back.
#include <gtest/gtest.h>

#include <cstring>

#include "support/loaded_plugin.h"
#include "support/unaligned.h"

namespace Zarn::TestSupport {
namespace {

// Opens the built library, calls its entry point with a host version and checks the record, or the
// process exit, that follows. Hosts with major version 18 are served whatever their minor and
// patch numbers; the other majors tried end the process with a code. Fields of the record and
// statistics go through Copy first, because the assertion macros bind their arguments by
// reference.
TEST(HandshakeTest, CompatibleHostsGetTheRecordFilled) {
    const PluginApiVersion accepted[] = {{18, 0, 0}, {18, 3, 7}, {18, 0, 1}, {18, 0xFFFFFFFFu, 0}};
    for (const auto& version : accepted) {
        LoadedPlugin plugin;
        ASSERT_TRUE(plugin.IsOpen()) << plugin.Error();
        ASSERT_TRUE(plugin.Load(version, 0x5A5A5A5A))
            << Copy(version.major) << "." << Copy(version.minor);
        const HostInterface& record = plugin.Interface();
        EXPECT_EQ(Copy(record.version.major), 18u);
        EXPECT_EQ(Copy(record.version.minor), 0u);
        EXPECT_EQ(Copy(record.version.patch), 0u);
        ASSERT_NE(Copy(record.callbacks), nullptr);
        EXPECT_NE(Copy(record.callbacks->Start), nullptr);
        EXPECT_NE(Copy(record.callbacks->Stop), nullptr);
        EXPECT_NE(Copy(record.callbacks->GetMemoryStats), nullptr);
        ASSERT_NE(Copy(record.shortName), nullptr);
        EXPECT_STREQ(Copy(record.shortName), "kel-license-agreement");
        EXPECT_NE(Copy(record.description), nullptr);
        // The 0x5A5A5A5A handed to Load must not come back as the description; the null check
        // above would let it pass.
        EXPECT_NE(reinterpret_cast<std::uintptr_t>(Copy(record.description)), 0x5A5A5A5Au);
    }
}

TEST(HandshakeTest, MemoryStatsAfterLoadCountTheEntryPointsAllocations) {
    LoadedPlugin plugin;
    ASSERT_TRUE(plugin.Load()) << plugin.Error();
    const PluginMemoryStats stats = plugin.MemoryStats();
    EXPECT_GT(Copy(stats.allocations), 0u);
    EXPECT_GT(Copy(stats.bytesAllocated), 0u);
    EXPECT_GE(Copy(stats.bytesAllocated), Copy(stats.bytesFreed));
    // Allocated minus freed is what is in use now, and a peak cannot lie below that: 500 allocated
    // and 200 freed need a peak of at least 300.
    EXPECT_GE(Copy(stats.peakBytesInUse), Copy(stats.bytesAllocated) - Copy(stats.bytesFreed));
    EXPECT_EQ(Copy(stats.zero0), 0u);
    EXPECT_EQ(Copy(stats.zero1), 0u);
}

using HandshakeDeathTest = ::testing::Test;

TEST(HandshakeDeathTest, IncompatibleHostsEndTheProcessWithTheCode) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One major below 18, one above, and both ends of the 32-bit range; 17.9.9 shows that high
    // minor and patch numbers do not make up for a lower major.
    const PluginApiVersion refused[] = {{17, 9, 9}, {19, 0, 0}, {0, 0, 0}, {0xFFFFFFFFu, 0, 0}};
    for (const auto& version : refused) {
        EXPECT_DEATH(
            {
                LoadedPlugin plugin;
                plugin.Load(version);
            },
            "ALE-EECF0606")
            << Copy(version.major) << "." << Copy(version.minor) << "." << Copy(version.patch);
    }
}

}  // namespace
}  // namespace Zarn::TestSupport
