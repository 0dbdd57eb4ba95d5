#include "runtime/platform/lock.h"

#include <windows.h>

#include <new>

namespace Zarn::Platform {
namespace {

template <typename Native>
Native* In(unsigned char* storage) noexcept {
    static_assert(sizeof(Native) <= kLockStorageSize && alignof(Native) <= kLockStorageAlignment);
    return std::launder(reinterpret_cast<Native*>(storage));
}

}  // namespace

// `Mutex` may not be taken again by its holder: a slim reader/writer lock
// in exclusive mode is exactly that, needs no clean-up and no kernel object.
Mutex::Mutex() noexcept { InitializeSRWLock(new (storage_) SRWLOCK); }
Mutex::~Mutex() = default;
void Mutex::lock() noexcept { AcquireSRWLockExclusive(In<SRWLOCK>(storage_)); }
void Mutex::unlock() noexcept { ReleaseSRWLockExclusive(In<SRWLOCK>(storage_)); }
bool Mutex::try_lock() noexcept { return TryAcquireSRWLockExclusive(In<SRWLOCK>(storage_)) != 0; }

// A critical section is re-entrant for the thread that holds it.
RecursiveMutex::RecursiveMutex() noexcept {
    InitializeCriticalSection(new (storage_) CRITICAL_SECTION);
}
RecursiveMutex::~RecursiveMutex() { DeleteCriticalSection(In<CRITICAL_SECTION>(storage_)); }
void RecursiveMutex::lock() noexcept { EnterCriticalSection(In<CRITICAL_SECTION>(storage_)); }
void RecursiveMutex::unlock() noexcept { LeaveCriticalSection(In<CRITICAL_SECTION>(storage_)); }
bool RecursiveMutex::try_lock() noexcept {
    return TryEnterCriticalSection(In<CRITICAL_SECTION>(storage_)) != 0;
}

}  // namespace Zarn::Platform
