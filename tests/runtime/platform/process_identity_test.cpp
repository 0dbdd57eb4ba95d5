// What the log lines read from the system: the program's name, the thread's
// number, the local time and the performance counter.
#include <gtest/gtest.h>

#include <cstdint>
#include <thread>

#include "runtime/platform/clock.h"
#include "runtime/platform/module.h"
#include "runtime/platform/performance_counter.h"
#include "runtime/platform/thread.h"

namespace Zarn::Platform {
namespace {

TEST(ProcessIdentityTest, TheMainModuleIsThisTestProgram) {
    const std::string name = MainModuleFileName();
    EXPECT_NE(name.find("kel_runtime_tests"), std::string::npos) << name;
}

TEST(ProcessIdentityTest, ThreadsHaveTheirOwnStableIdentifier) {
    const std::uint32_t mine = CurrentThreadId();
    EXPECT_EQ(CurrentThreadId(), mine);
    std::uint32_t other = mine;
    std::thread([&] { other = CurrentThreadId(); }).join();
    EXPECT_NE(other, mine);
}

TEST(ProcessIdentityTest, LocalTimeFieldsAreInRange) {
    const LocalTime now = CurrentLocalTime();
    EXPECT_GE(now.year, 2000);
    EXPECT_GE(now.month, 1);
    EXPECT_LE(now.month, 12);
    EXPECT_GE(now.day, 1);
    EXPECT_LE(now.day, 31);
    EXPECT_LE(now.hour, 23);
    EXPECT_LE(now.minute, 59);
    EXPECT_LE(now.second, 60);
    EXPECT_LE(now.millisecond, 999);
}

TEST(ProcessIdentityTest, ThePerformanceCounterMovesOnAtItsFrequency) {
    const std::uint64_t frequency = PerformanceFrequency();
    ASSERT_GT(frequency, 1000u);
    const std::uint64_t start = PerformanceCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::uint64_t elapsed = PerformanceCounter() - start;
    // At least the 20 ms slept; the upper bound only catches a wrong unit.
    EXPECT_GE(elapsed, frequency / 50);
    EXPECT_LT(elapsed, frequency * 60);
}

}  // namespace
}  // namespace Zarn::Platform
