/*
 * Checks who can take a lock while it is held, for a plain and a recursive mutex, and that both
 * protect a counter shared by several threads. The helper makes its attempt on a second thread,
 * because the holder's own attempt would succeed on the recursive mutex.
 */
#include "runtime/platform/lock.h"

#include <gtest/gtest.h>

#include <thread>

namespace Zarn::Platform {
namespace {

// A lock that was taken is released on the thread that took it. The join comes before the read of
// `taken`, so a plain bool is enough.
template <typename Lockable>
bool TryLockFromAnotherThread(Lockable& lockable) {
    bool taken = false;
    std::thread other([&] {
        taken = lockable.try_lock();
        if (taken) {
            lockable.unlock();
        }
    });
    other.join();
    return taken;
}

TEST(LockTest, AHeldLockKeepsOtherThreadsOut) {
    Mutex mutex;
    RecursiveMutex recursive;
    {
        LockGuard guard(mutex);
        EXPECT_FALSE(TryLockFromAnotherThread(mutex));
    }
    EXPECT_TRUE(TryLockFromAnotherThread(mutex));
    {
        LockGuard guard(recursive);
        EXPECT_FALSE(TryLockFromAnotherThread(recursive));
    }
    EXPECT_TRUE(TryLockFromAnotherThread(recursive));
}

TEST(LockTest, TheRecursiveMutexIsReenteredByItsHolderOnly) {
    RecursiveMutex recursive;
    recursive.lock();
    ASSERT_TRUE(recursive.try_lock());
    recursive.unlock();
    // Still held once: another thread stays out until the last unlock.
    EXPECT_FALSE(TryLockFromAnotherThread(recursive));
    recursive.unlock();
    EXPECT_TRUE(TryLockFromAnotherThread(recursive));
}

TEST(LockTest, APlainMutexIsNotReentered) {
    Mutex mutex;
    mutex.lock();
    EXPECT_FALSE(mutex.try_lock());
    mutex.unlock();
}

TEST(LockTest, CountsStayExactUnderContention) {
    Mutex mutex;
    RecursiveMutex recursive;
    long plain = 0;
    long nested = 0;
    constexpr int kThreads = 4;
    constexpr int kRounds = 20000;
    std::thread threads[kThreads];
    for (std::thread& thread : threads) {
        thread = std::thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                {
                    LockGuard guard(mutex);
                    ++plain;
                }
                // Locks the same mutex twice, so the increment runs at depth two and both guards
                // must unwind before another thread gets in.
                LockGuard outer(recursive);
                LockGuard inner(recursive);
                ++nested;
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // 4 threads of 20000 rounds make 80000; a lost update would leave less.
    EXPECT_EQ(plain, kThreads * kRounds);
    EXPECT_EQ(nested, kThreads * kRounds);
}

}  // namespace
}  // namespace Zarn::Platform
