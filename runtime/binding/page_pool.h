#pragma once
// The process-wide source of the 4096-byte pages behind the blocks of
// every value arena. Address space is reserved 64 KiB at a time and split
// into 16 pages. When all pages of a reservation are free again it goes back
// to the system, except for a few empty reservations that stay cached: a
// process that builds and drops one tree after another would otherwise map,
// fault in and unmap the same memory for every tree. An idle process holds
// at most kValueCachedReservations of them.
#include <cstddef>
#include <cstdint>

#include "runtime/platform/lock.h"

namespace Zarn::Runtime {

inline constexpr std::size_t kValuePageSize = 4096;
inline constexpr std::size_t kValueReservationSize = 64 * 1024;
inline constexpr std::size_t kValuePagesPerReservation = kValueReservationSize / kValuePageSize;
// Enough for the tree of a large document (half a megabyte of JSON takes
// about twenty, a number-heavy one of 2 MB over forty); 4 MiB kept at most.
inline constexpr std::size_t kValueCachedReservations = 64;

struct PagePoolStats {
    std::uint64_t pagesAcquired = 0;       // pages handed out since the process started
    std::uint64_t pagesOutstanding = 0;    // pages handed out and not returned
    std::uint64_t reservationsLive = 0;    // reservations with a page handed out
    std::uint64_t reservationsCached = 0;  // empty reservations kept
    std::uint64_t reservationsMade = 0;    // since the process started
};

class PagePool {
public:
    static PagePool& Instance() noexcept;

    // A page aligned to kValuePageSize, or null when the system refuses.
    void* Acquire() noexcept;
    void Release(void* page) noexcept;

    PagePoolStats Stats() const noexcept;

    // Gives the cached empty reservations back and caches none from then on;
    // run as the module goes away, so that unloading leaves nothing mapped.
    void StopCaching() noexcept;

    constexpr PagePool() noexcept = default;
    PagePool(const PagePool&) = delete;
    PagePool& operator=(const PagePool&) = delete;

private:
    struct Reservation {
        std::uintptr_t base;
        std::uint16_t freeMask;  // bit i set: page i is free
    };
    static constexpr std::size_t kInlineReservations = 8;

    // Lists a reservation with every page free; false when the list cannot grow.
    bool Insert(std::uintptr_t base) noexcept;
    void Remove(std::size_t at) noexcept;
    std::size_t Find(std::uintptr_t base) const noexcept;

    mutable Platform::Mutex mutex_;
    // Reservations with a page in use, sorted by base address; small, since
    // each entry stands for 64 KiB. The first few need no allocation, so the
    // plug-in's allocation figures return to where they were once every
    // page is back.
    Reservation inline_[kInlineReservations] = {};
    Reservation* reservations_ = inline_;
    std::size_t count_ = 0;
    std::size_t capacity_ = kInlineReservations;
    std::size_t hint_ = 0;  // a reservation that last had a free page
    std::uintptr_t cached_[kValueCachedReservations] = {};  // empty reservations kept
    std::size_t cachedCount_ = 0;
    bool caching_ = true;
    PagePoolStats stats_{};
};

}  // namespace Zarn::Runtime
