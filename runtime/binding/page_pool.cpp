#include "runtime/binding/page_pool.h"

#include <bit>
#include <cstring>

#include "runtime/memory/allocation_failure.h"
#include "runtime/memory/allocator.h"
#include "runtime/platform/virtual_memory.h"

namespace Zarn::Runtime {
namespace {

// A set bit marks a free page, so this is a reservation with no page in use.
constexpr std::uint16_t kAllFree = 0xFFFF;
// The mask has exactly one bit per page; changing the page count means changing the mask type and
// kAllFree as well.
static_assert(kValuePagesPerReservation == 16);

// Constant-initialised so that no static constructor order can see it half
// built; it is never destroyed, since trees may be released at exit.
constinit PagePool g_pagePool;

// Trees released after this has run give their reservations straight back.
struct CacheReleaseAtExit {
    ~CacheReleaseAtExit() { g_pagePool.StopCaching(); }
};
// constinit concerns construction only; the destructor still runs at exit, which is what triggers
// the release.
constinit CacheReleaseAtExit g_cacheReleaseAtExit;

}  // namespace

PagePool& PagePool::Instance() noexcept {
    return g_pagePool;
}

// Binary search for the first reservation whose base is not below `base`. With bases 10 and 30,
// looking for 20 returns 1, the place to insert it; when all are smaller it returns count_.
// Callers must compare the base themselves to know whether it was found.
std::size_t PagePool::Find(std::uintptr_t base) const noexcept {
    std::size_t low = 0;
    std::size_t high = count_;
    while (low < high) {
        const std::size_t mid = low + (high - low) / 2;
        if (reservations_[mid].base < base) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

// On success hint_ is the index of the new entry, which Acquire relies on. When the table cannot
// grow, nothing is added.
bool PagePool::Insert(std::uintptr_t base) noexcept {
    if (count_ == capacity_) {
        const std::size_t grown = capacity_ * 2;
        // The inline array is not a heap block and cannot be reallocated, so the first growth
        // allocates and copies instead.
        void* moved = reservations_ == inline_
                          ? PluginAllocate(grown * sizeof(Reservation))
                          : PluginReallocate(reservations_, grown * sizeof(Reservation));
        if (moved == nullptr) {
            return false;
        }
        if (reservations_ == inline_) {
            std::memcpy(moved, inline_, sizeof inline_);
        }
        reservations_ = static_cast<Reservation*>(moved);
        capacity_ = grown;
    }
    const std::size_t at = Find(base);
    std::memmove(reservations_ + at + 1, reservations_ + at, (count_ - at) * sizeof(Reservation));
    reservations_[at] = Reservation{base, kAllFree};
    ++count_;
    hint_ = at;
    ++stats_.reservationsLive;
    return true;
}

void PagePool::Remove(std::size_t at) noexcept {
    std::memmove(reservations_ + at, reservations_ + at + 1,
                 (count_ - at - 1) * sizeof(Reservation));
    --count_;
    --stats_.reservationsLive;
    hint_ = 0;
    if (count_ == 0 && reservations_ != inline_) {
        PluginFree(reservations_);
        reservations_ = inline_;
        capacity_ = kInlineReservations;
    }
}

void* PagePool::Acquire() noexcept {
    if (AllocationMustFail(false)) {
        return nullptr;
    }
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    std::size_t at = count_;
    if (hint_ < count_ && reservations_[hint_].freeMask != 0) {
        at = hint_;
    } else {
        for (std::size_t i = 0; i < count_; ++i) {
            if (reservations_[i].freeMask != 0) {
                at = i;
                break;
            }
        }
    }
    if (at == count_) {
        const bool fromCache = cachedCount_ != 0;
        std::uintptr_t base = 0;
        if (fromCache) {
            base = cached_[cachedCount_ - 1];
        } else {
            void* region = Platform::ReserveRegion(kValueReservationSize, kValueReservationSize);
            if (region == nullptr) {
                return nullptr;
            }
            base = reinterpret_cast<std::uintptr_t>(region);
            ++stats_.reservationsMade;
        }
        if (!Insert(base)) {
            if (!fromCache) {
                Platform::ReleaseRegion(reinterpret_cast<void*>(base), kValueReservationSize);
            }
            return nullptr;
        }
        if (fromCache) {
            --cachedCount_;
            --stats_.reservationsCached;
        }
        at = hint_;
    }
    Reservation& reservation = reservations_[at];
    const int page = std::countr_zero(reservation.freeMask);
    reservation.freeMask = static_cast<std::uint16_t>(reservation.freeMask & ~(1u << page));
    hint_ = at;
    ++stats_.pagesAcquired;
    ++stats_.pagesOutstanding;
    return reinterpret_cast<void*>(reservation.base +
                                   static_cast<std::size_t>(page) * kValuePageSize);
}

void PagePool::Release(void* page) noexcept {
    if (page == nullptr) {
        return;
    }
    const auto address = reinterpret_cast<std::uintptr_t>(page);
    const std::uintptr_t base = address & ~static_cast<std::uintptr_t>(kValueReservationSize - 1);
    const auto index = static_cast<unsigned>((address - base) / kValuePageSize);

    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    const std::size_t at = Find(base);
    // The index is tested first, since Find may return count_, which is no valid entry.
    if (at == count_ || reservations_[at].base != base) {
        return;  // not one of ours; nothing sensible to do with it
    }
    Reservation& reservation = reservations_[at];
    reservation.freeMask = static_cast<std::uint16_t>(reservation.freeMask | (1u << index));
    --stats_.pagesOutstanding;
    if (reservation.freeMask != kAllFree) {
        // Points the next Acquire at a reservation known to have a free page.
        hint_ = at;
        return;
    }
    // Leaves the table before it is cached, so a base is never in both places.
    Remove(at);
    if (caching_ && cachedCount_ < kValueCachedReservations) {
        cached_[cachedCount_++] = base;
        ++stats_.reservationsCached;
        return;
    }
    Platform::ReleaseRegion(reinterpret_cast<void*>(base), kValueReservationSize);
}

// Pages still in use stay valid, and Acquire keeps working by reserving new regions.
void PagePool::StopCaching() noexcept {
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    caching_ = false;
    while (cachedCount_ != 0) {
        Platform::ReleaseRegion(reinterpret_cast<void*>(cached_[--cachedCount_]),
                                kValueReservationSize);
        --stats_.reservationsCached;
    }
}

PagePoolStats PagePool::Stats() const noexcept {
    Platform::LockGuard<Platform::Mutex> lock(mutex_);
    return stats_;
}

}  // namespace Zarn::Runtime
