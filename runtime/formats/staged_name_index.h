#pragma once
// Where the member of a given name lies in a StagingRoom, for an open
// mapping with more members than a reader can afford to compare one by one
// for each key. Names are interned, so the entry's address is the name.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/binding/value_arena.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {

class StagedNameIndex {
public:
    static constexpr std::size_t kMissing = SIZE_MAX;

    StagedNameIndex() noexcept = default;
    StagedNameIndex(const StagedNameIndex&) = delete;
    StagedNameIndex& operator=(const StagedNameIndex&) = delete;
    StagedNameIndex(StagedNameIndex&& other) noexcept
        : buckets_(std::exchange(other.buckets_, nullptr)),
          mask_(std::exchange(other.mask_, 0)),
          count_(std::exchange(other.count_, 0)) {}
    StagedNameIndex& operator=(StagedNameIndex&&) = delete;
    ~StagedNameIndex() { PluginFree(buckets_); }

    // The slot recorded for `name`, or kMissing.
    std::size_t Find(const InternedString* name) const noexcept {
        if (buckets_ == nullptr) {
            return kMissing;
        }
        for (std::size_t i = name->hash & mask_;; i = (i + 1) & mask_) {
            if (buckets_[i].name == name) {
                return buckets_[i].slot;
            }
            if (buckets_[i].name == nullptr) {
                return kMissing;
            }
        }
    }

    // `name` is not recorded yet.
    void Add(const InternedString* name, std::size_t slot) {
        if ((count_ + 1) * 4 > (mask_ + 1) * 3 || buckets_ == nullptr) {
            Rehash(buckets_ == nullptr ? kFirstBuckets : (mask_ + 1) * 2);
        }
        Place(name, slot);
        ++count_;
    }

    // Empty again for the next mapping. A large table is given back: the
    // next mapping is most likely small, and clearing it would cost more.
    void Reset() noexcept {
        if (count_ == 0) {
            return;
        }
        if (mask_ + 1 > kKeptBuckets) {
            PluginFree(buckets_);
            buckets_ = nullptr;
            mask_ = 0;
        } else {
            std::memset(static_cast<void*>(buckets_), 0, (mask_ + 1) * sizeof(Bucket));
        }
        count_ = 0;
    }

private:
    static constexpr std::size_t kFirstBuckets = 128;
    static constexpr std::size_t kKeptBuckets = 512;

    struct Bucket {
        const InternedString* name;
        std::size_t slot;
    };

    void Place(const InternedString* name, std::size_t slot) noexcept {
        std::size_t i = name->hash & mask_;
        while (buckets_[i].name != nullptr) {
            i = (i + 1) & mask_;
        }
        buckets_[i] = Bucket{name, slot};
    }

    void Rehash(std::size_t bucketCount) {
        if (bucketCount > SIZE_MAX / sizeof(Bucket)) {
            throw std::bad_alloc();
        }
        auto* buckets = static_cast<Bucket*>(PluginAllocate(bucketCount * sizeof(Bucket)));
        if (buckets == nullptr) {
            throw std::bad_alloc();
        }
        std::memset(static_cast<void*>(buckets), 0, bucketCount * sizeof(Bucket));
        Bucket* old = buckets_;
        const std::size_t oldCount = old == nullptr ? 0 : mask_ + 1;
        buckets_ = buckets;
        mask_ = bucketCount - 1;
        for (std::size_t i = 0; i < oldCount; ++i) {
            if (old[i].name != nullptr) {
                Place(old[i].name, old[i].slot);
            }
        }
        PluginFree(old);
    }

    Bucket* buckets_ = nullptr;
    std::size_t mask_ = 0;
    std::size_t count_ = 0;
};

}  // namespace Zarn::Runtime
