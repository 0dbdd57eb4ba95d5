#pragma once
// The process-wide source of the 4096-byte pages behind the block pools of
// every value arena. Address space is reserved 64 KiB at a time and split
// into 16 pages; a reservation goes back to the system as soon as all of its
// pages are free again, so an idle process holds no pages at all.
#include <cstddef>
#include <cstdint>

#include "runtime/platform/lock.h"

namespace Zarn::Runtime {

inline constexpr std::size_t kValuePageSize = 4096;
inline constexpr std::size_t kValueReservationSize = 64 * 1024;
inline constexpr std::size_t kValuePagesPerReservation = kValueReservationSize / kValuePageSize;

struct PagePoolStats {
    std::uint64_t pagesAcquired = 0;   // pages handed out since the process started
    std::uint64_t pagesOutstanding = 0;  // pages handed out and not returned
    std::uint64_t reservationsLive = 0;
    std::uint64_t reservationsMade = 0;  // since the process started
};

class PagePool {
public:
    static PagePool& Instance() noexcept;

    // A page aligned to kValuePageSize, or null when the system refuses.
    void* Acquire() noexcept;
    void Release(void* page) noexcept;

    PagePoolStats Stats() const noexcept;

    constexpr PagePool() noexcept = default;
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

private:
    struct Reservation {
        std::uintptr_t base;
        std::uint16_t freeMask;  // bit i set: page i is free
    };

    bool Reserve() noexcept;
    std::size_t Find(std::uintptr_t base) const noexcept;

    mutable Platform::Mutex mutex_;
    // Sorted by base address; small, since each entry stands for 64 KiB.
    Reservation* reservations_ = nullptr;
    std::size_t count_ = 0;
    std::size_t capacity_ = 0;
    std::size_t hint_ = 0;  // a reservation that last had a free page
    PagePoolStats stats_{};
};

}  // namespace Zarn::Runtime
