#include "runtime/platform/lock.h"

#include <windows.h>

namespace Zarn::Platform {
namespace {

// Both members are aligned like a pointer (see native_lock.h).
template <typename Native, typename Storage>
Native* As(Storage& storage) noexcept {
    static_assert(sizeof(Native) <= sizeof(Storage) && alignof(Native) <= alignof(void*));
    return reinterpret_cast<Native*>(&storage);
}

}  // namespace

// SRWLOCK_INIT is all zero bits, which is what the constructor leaves.
void Mutex::lock() noexcept {
    AcquireSRWLockExclusive(As<SRWLOCK>(lock_));
}
void Mutex::unlock() noexcept {
    ReleaseSRWLockExclusive(As<SRWLOCK>(lock_));
}
bool Mutex::try_lock() noexcept {
    return TryAcquireSRWLockExclusive(As<SRWLOCK>(lock_)) != 0;
}

RecursiveMutex::RecursiveMutex() noexcept {
    InitializeCriticalSection(As<CRITICAL_SECTION>(section_));
}
RecursiveMutex::~RecursiveMutex() {
    DeleteCriticalSection(As<CRITICAL_SECTION>(section_));
}
void RecursiveMutex::lock() noexcept {
    EnterCriticalSection(As<CRITICAL_SECTION>(section_));
}
void RecursiveMutex::unlock() noexcept {
    LeaveCriticalSection(As<CRITICAL_SECTION>(section_));
}
bool RecursiveMutex::try_lock() noexcept {
    return TryEnterCriticalSection(As<CRITICAL_SECTION>(section_)) != 0;
}

}  // namespace Zarn::Platform
