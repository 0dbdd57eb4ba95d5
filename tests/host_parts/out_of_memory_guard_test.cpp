#include "tools/kel-host/system/out_of_memory_guard.h"

#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

namespace Zarn::KelHost {
namespace {

TEST(OutOfMemoryGuard, EndsWithAMessageAndAFailureStatus) {
    ::testing::internal::CaptureStderr();
    const int status = RunReportingOutOfMemory([]() -> int { throw std::bad_alloc(); });
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, kOutOfMemoryStatus);
    EXPECT_NE(status, 0);
    EXPECT_EQ(err, "kel-host: out of memory; stopping\n");

    ::testing::internal::CaptureStderr();
    EXPECT_EQ(RunReportingOutOfMemory([] { return 2; }), 2);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // Other failures are not its business.
    EXPECT_THROW(RunReportingOutOfMemory([]() -> int { throw std::runtime_error("x"); }),
                 std::runtime_error);
}

}  // namespace
}  // namespace Zarn::KelHost
