#pragma once
// The locks of lock.h on POSIX systems: the standard library's, which sit on
// pthread mutexes. Included through lock.h only.
#include <mutex>

namespace Zarn::Platform {

class Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() { impl_.lock(); }
    void unlock() { impl_.unlock(); }
    bool try_lock() { return impl_.try_lock(); }

private:
    std::mutex impl_;
};

class RecursiveMutex {
public:
    RecursiveMutex() = default;
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() { impl_.lock(); }
    void unlock() { impl_.unlock(); }
    bool try_lock() { return impl_.try_lock(); }

private:
    std::recursive_mutex impl_;
};

}  // namespace Zarn::Platform
