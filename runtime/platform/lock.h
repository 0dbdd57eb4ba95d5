#pragma once
// Locks. `Mutex` is not re-entrant; `RecursiveMutex` may be taken again by
// the thread that holds it (the logger and its targets rely on that).
#include <mutex>

#if defined(_WIN32)
#include "runtime/platform/windows/native_lock.h"
#else
#include "runtime/platform/posix/native_lock.h"
#endif

namespace Zarn::Platform {

// Class templates rather than aliases, so that `LockGuard lock(mutex_);`
// deduces its argument with clang as well (clang 14 builds the fuzz targets
// and has no argument deduction for alias templates).
template <typename Lockable>
class LockGuard : public std::lock_guard<Lockable> {
public:
    explicit LockGuard(Lockable& lockable) : std::lock_guard<Lockable>(lockable) {}
    LockGuard(Lockable& lockable, std::adopt_lock_t tag)
        : std::lock_guard<Lockable>(lockable, tag) {}
};

template <typename Lockable>
class UniqueLock : public std::unique_lock<Lockable> {
public:
    using std::unique_lock<Lockable>::unique_lock;
    explicit UniqueLock(Lockable& lockable) : std::unique_lock<Lockable>(lockable) {}
};

}  // namespace Zarn::Platform
