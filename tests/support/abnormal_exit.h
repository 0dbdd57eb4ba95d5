#pragma once
// What a death test expects of a process that the fatal report ended:
//
//   EXPECT_EXIT(Fail(), EndedAbnormally(), "ALE-EECF0606");
#include <gtest/gtest.h>

#include <csignal>

#include "runtime/platform/process.h"

namespace Zarn::TestSupport {

inline auto EndedAbnormally() {
#if defined(_WIN32)
    return testing::ExitedWithCode(static_cast<int>(Platform::kAbnormalExitCode));
#else
    return testing::KilledBySignal(SIGABRT);
#endif
}

}  // namespace Zarn::TestSupport
