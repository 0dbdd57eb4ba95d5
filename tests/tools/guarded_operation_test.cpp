#include "tools/kel-host/plugins/guarded_operation.h"

#include <gtest/gtest.h>

#include <new>
#include <stdexcept>

namespace Zarn::KelHost {
namespace {

int calls = 0;

std::int32_t Answers(int* seen, std::int32_t value) {
    ++calls;
    *seen = value;
    return value * 2;
}

std::int32_t RunsOutOfMemory(int*, std::int32_t) {
    ++calls;
    throw std::bad_alloc();
}

std::int32_t Throws(int*, std::int32_t) {
    ++calls;
    throw std::runtime_error("inside the host");
}

TEST(GuardedOperation, PassesArgumentsAndAnswerThroughAndTurnsAnyThrowIntoMinusOne) {
    using Operation = std::int32_t (*)(int*, std::int32_t);
    const Operation answers = Guarded<&Answers>;
    const Operation outOfMemory = Guarded<&RunsOutOfMemory>;
    const Operation throws = Guarded<&Throws>;
    static_assert(noexcept(GuardedOperation<&Throws>::Call(nullptr, 0)));

    int seen = 0;
    calls = 0;
    EXPECT_EQ(answers(&seen, 21), 42);
    EXPECT_EQ(seen, 21);
    EXPECT_EQ(outOfMemory(&seen, 1), -1);
    EXPECT_EQ(throws(&seen, 1), -1);
    EXPECT_EQ(calls, 3);
}

}  // namespace
}  // namespace Zarn::KelHost
