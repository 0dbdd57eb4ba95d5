#pragma once
// The locks of lock.h on Windows. Included through lock.h only; the system
// headers stay in windows/lock.cpp, which checks that these members hold
// the system's objects.
namespace Zarn::Platform {

// A slim reader/writer lock taken exclusively: not re-entrant, no kernel
// object, nothing to clean up, and all zero bits is its unlocked state, so
// a Mutex can be constant-initialised (the page pool's is).
class Mutex {
public:
    constexpr Mutex() noexcept = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() noexcept;
    void unlock() noexcept;
    bool try_lock() noexcept;

private:
    void* lock_ = nullptr;  // SRWLOCK
};

// A critical section, which the thread that holds it may enter again.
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
    // CRITICAL_SECTION: six pointer-sized words.
    alignas(void*) unsigned char section_[6 * sizeof(void*)];
};

}  // namespace Zarn::Platform
