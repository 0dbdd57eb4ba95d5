#pragma once
// Locks. `Mutex` is not re-entrant; `RecursiveMutex` may be taken again by
// the thread that holds it (the logger and its targets rely on that).
#include <cstddef>
#include <mutex>

namespace Zarn::Platform {

// Room for the system's lock object, so that no system header reaches the
// files that use a lock. Each system's lock.cpp checks that its object fits.
inline constexpr std::size_t kLockStorageSize = 40;
inline constexpr std::size_t kLockStorageAlignment = alignof(void*) > 8 ? alignof(void*) : 8;

class Mutex {
public:
    Mutex() noexcept;
    ~Mutex();
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

private:
    alignas(kLockStorageAlignment) unsigned char storage_[kLockStorageSize];
};

class RecursiveMutex {
public:
    RecursiveMutex() noexcept;
    ~RecursiveMutex();
    RecursiveMutex(const RecursiveMutex&) = delete;
    RecursiveMutex& operator=(const RecursiveMutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

private:
    alignas(kLockStorageAlignment) unsigned char storage_[kLockStorageSize];
};

// Class templates rather than aliases, so that `LockGuard lock(mutex_);`
// deduces its argument with clang as well (clang 14 builds the fuzz targets
// and has no argument deduction for alias templates).
template <typename Lockable>
class LockGuard : public std::lock_guard<Lockable> {
public:
    explicit LockGuard(Lockable& lockable) : std::lock_guard<Lockable>(lockable) {}
    LockGuard(Lockable& lockable, std::adopt_lock_t tag) : std::lock_guard<Lockable>(lockable, tag) {}
};

template <typename Lockable>
class UniqueLock : public std::unique_lock<Lockable> {
public:
    using std::unique_lock<Lockable>::unique_lock;
    explicit UniqueLock(Lockable& lockable) : std::unique_lock<Lockable>(lockable) {}
};

}  // namespace Zarn::Platform
