#include "runtime/platform/lock.h"

#include <mutex>
#include <new>

namespace Zarn::Platform {
namespace {

template <typename Native>
Native& In(unsigned char* storage) noexcept {
    static_assert(sizeof(Native) <= kLockStorageSize && alignof(Native) <= kLockStorageAlignment);
    return *std::launder(reinterpret_cast<Native*>(storage));
}

}  // namespace

// The standard locks are the system's here. lock() only fails on a
// resource error that a non-shared mutex of this library cannot meet.
Mutex::Mutex() noexcept { new (storage_) std::mutex(); }
Mutex::~Mutex() { In<std::mutex>(storage_).~mutex(); }
void Mutex::lock() noexcept { In<std::mutex>(storage_).lock(); }
void Mutex::unlock() noexcept { In<std::mutex>(storage_).unlock(); }
bool Mutex::try_lock() noexcept { return In<std::mutex>(storage_).try_lock(); }

RecursiveMutex::RecursiveMutex() noexcept { new (storage_) std::recursive_mutex(); }
RecursiveMutex::~RecursiveMutex() { In<std::recursive_mutex>(storage_).~recursive_mutex(); }
void RecursiveMutex::lock() noexcept { In<std::recursive_mutex>(storage_).lock(); }
void RecursiveMutex::unlock() noexcept { In<std::recursive_mutex>(storage_).unlock(); }
bool RecursiveMutex::try_lock() noexcept { return In<std::recursive_mutex>(storage_).try_lock(); }

}  // namespace Zarn::Platform
