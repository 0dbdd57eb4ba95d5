#pragma once
// Locks. `Mutex` is not re-entrant; `RecursiveMutex` may be taken again by
// the thread that holds it (the logger and its targets rely on that).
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

template <typename Lockable>
using LockGuard = std::lock_guard<Lockable>;

template <typename Lockable>
using UniqueLock = std::unique_lock<Lockable>;

}  // namespace Zarn::Platform
