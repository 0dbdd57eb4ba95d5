#include "runtime/binding/value_arena.h"

#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#include "runtime/binding/byte_compare.h"
#include "runtime/binding/page_pool.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

struct StaticEmptyString {
    InternedString entry;
    char nul;
};
static_assert(offsetof(StaticEmptyString, nul) == sizeof(InternedString));

constinit StaticEmptyString g_emptyString{{2166136261u, 0, 0}, '\0'};

constexpr std::uintptr_t kPageMask = ~static_cast<std::uintptr_t>(kValuePageSize - 1);

}  // namespace

InternedString* EmptyInternedString() noexcept { return &g_emptyString.entry; }

// Eight bytes per step instead of FNV-1a's one: texts seen for the first
// time are hashed whole, and a byte-at-a-time chain of multiplications was
// the largest cost of interning them. The hash never leaves the table.
std::uint32_t HashText(const char* text, std::size_t length) noexcept {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (length + 1) * kMultiplier;
    const auto mix = [&hash](std::uint64_t word) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    };
    std::size_t left = length;
    for (; left >= 8; left -= 8, text += 8) {
        std::uint64_t word;
        std::memcpy(&word, text, sizeof word);
        mix(word);
    }
    if (left >= 4) {
        // Two loads that may overlap cover the 4 to 7 bytes left.
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, text, sizeof head);
        std::memcpy(&tail, text + left - 4, sizeof tail);
        mix((std::uint64_t{head} << 32) | tail);
    } else if (left != 0) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text);
        mix((std::uint64_t{bytes[0]} << 16) | (std::uint64_t{bytes[left / 2]} << 8) |
            bytes[left - 1]);
    }
    hash ^= hash >> 32;
    hash *= 0xD6E8FEB86659FD93ull;
    hash ^= hash >> 32;
    return static_cast<std::uint32_t>(hash);
}

// ---- BlockPool ----

void BlockPool::Start(std::uint16_t blockSize, std::uint8_t* inlinePage) noexcept {
    // Without an inline page its descriptor stays full: index 1 is past 0.
    inline_ = inlinePage;
    inlinePage_ = BlockPage{nullptr, nullptr, 0, 0, 1,
                            static_cast<std::uint16_t>(
                                inlinePage == nullptr ? 0 : kInlinePageSize / blockSize)};
    partial_ = nullptr;
    full_ = nullptr;
    pagesHeld_ = 0;
    blockSize_ = blockSize;
}

void BlockPool::Finish() noexcept {
    // A cleared tree has returned everything; a tree that went away with its
    // arena leaves its pages here.
    for (BlockPage* list : {partial_, full_}) {
        while (list != nullptr) {
            BlockPage* next = list->next;
            PagePool::Instance().Release(list);
            list = next;
        }
    }
    partial_ = full_ = nullptr;
    pagesHeld_ = 0;
}

void BlockPool::Unlink(BlockPage*& list, BlockPage* page) noexcept {
    if (page->prev != nullptr) {
        page->prev->next = page->next;
    } else {
        list = page->next;
    }
    if (page->next != nullptr) {
        page->next->prev = page->prev;
    }
    page->prev = page->next = nullptr;
}

void BlockPool::PushFront(BlockPage*& list, BlockPage* page) noexcept {
    page->prev = nullptr;
    page->next = list;
    if (list != nullptr) {
        list->prev = page;
    }
    list = page;
}

void* BlockPool::AllocateFromPages() noexcept {
    BlockPage* page = partial_;
    if (page == nullptr) {
        void* fresh = PagePool::Instance().Acquire();
        if (fresh == nullptr) {
            return nullptr;
        }
        page = static_cast<BlockPage*>(fresh);
        const std::size_t firstIndex = (sizeof(BlockPage) + blockSize_ - 1) / blockSize_;
        *page = BlockPage{nullptr, nullptr, 0, 0, static_cast<std::uint16_t>(firstIndex),
                          static_cast<std::uint16_t>(kValuePageSize / blockSize_ - 1)};
        PushFront(partial_, page);
        ++pagesHeld_;
    }
    void* block = Take(page, reinterpret_cast<std::uintptr_t>(page));
    if (Full(page)) {
        Unlink(partial_, page);
        PushFront(full_, page);
    }
    return block;
}

void BlockPool::FreeToPage(std::uintptr_t address) noexcept {
    auto* page = reinterpret_cast<BlockPage*>(address & kPageMask);
    const bool wasFull = Full(page);
    Give(page, reinterpret_cast<std::uintptr_t>(page), address);
    if (page->inUse == 0) {
        Unlink(wasFull ? full_ : partial_, page);
        --pagesHeld_;
        PagePool::Instance().Release(page);
    } else if (wasFull) {
        Unlink(full_, page);
        PushFront(partial_, page);
    }
}

// ---- ValueArena ----

ValueArena::ValueArena() noexcept : buckets_(inlineBuckets_), bucketCount_(8) {}

// Blocks and interned texts go with the pages; only what lives outside them
// is visited.
ValueArena::~ValueArena() {
    for (BlobNode* blob = blobs_; blob != nullptr;) {
        BlobNode* next = blob->next;
        blob->bytes.~ByteVector();
        blob = next;
    }
    for (OutsideBlock* block = outside_; block != nullptr;) {
        OutsideBlock* next = block->next;
        PluginFree(block);
        block = next;
    }
    for (std::uint32_t started = startedPools_; started != 0; started &= started - 1) {
        pools_[std::countr_zero(started)].Finish();
    }
    if (buckets_ != inlineBuckets_) {
        PluginFree(buckets_);
    }
    if (recent_ != inlineRecent_) {
        PluginFree(recent_);
    }
}

void ValueArena::StartPool(std::size_t index) noexcept {
    pools_[index].Start(static_cast<std::uint16_t>(PoolBlockSize(index)),
                        index < kSmallPoolCount ? inlinePages_[index] : nullptr);
    startedPools_ |= std::uint32_t{1} << index;
}

void* ValueArena::AllocateOutside(std::size_t size) noexcept {
    if (size > SIZE_MAX - sizeof(OutsideBlock)) {
        return nullptr;
    }
    auto* block = static_cast<OutsideBlock*>(PluginAllocate(sizeof(OutsideBlock) + size));
    if (block == nullptr) {
        return nullptr;
    }
    block->prev = nullptr;
    block->next = outside_;
    if (outside_ != nullptr) {
        outside_->prev = block;
    }
    outside_ = block;
    return block + 1;
}

void* ValueArena::ReallocateOutside(void* memory, std::size_t size) noexcept {
    if (memory == nullptr) {
        return AllocateOutside(size);
    }
    if (size > SIZE_MAX - sizeof(OutsideBlock)) {
        return nullptr;
    }
    auto* moved = static_cast<OutsideBlock*>(
        PluginReallocate(static_cast<OutsideBlock*>(memory) - 1, sizeof(OutsideBlock) + size));
    if (moved == nullptr) {
        return nullptr;
    }
    // The neighbours still point at the old address.
    if (moved->prev != nullptr) {
        moved->prev->next = moved;
    } else {
        outside_ = moved;
    }
    if (moved->next != nullptr) {
        moved->next->prev = moved;
    }
    return moved + 1;
}

void ValueArena::FreeOutside(void* memory) noexcept {
    if (memory == nullptr) {
        return;
    }
    OutsideBlock* block = static_cast<OutsideBlock*>(memory) - 1;
    if (block->prev != nullptr) {
        block->prev->next = block->next;
    } else {
        outside_ = block->next;
    }
    if (block->next != nullptr) {
        block->next->prev = block->prev;
    }
    PluginFree(block);
}

BlobNode* ValueArena::NewBlob(ByteVector&& bytes) {
    auto* blob = AllocateFor<BlobNode>();
    new (&blob->bytes) ByteVector(std::move(bytes));
    blob->prev = nullptr;
    blob->next = blobs_;
    if (blobs_ != nullptr) {
        blobs_->prev = blob;
    }
    blobs_ = blob;
    return blob;
}

void ValueArena::FreeBlob(BlobNode* blob) noexcept {
    if (blob->prev != nullptr) {
        blob->prev->next = blob->next;
    } else {
        blobs_ = blob->next;
    }
    if (blob->next != nullptr) {
        blob->next->prev = blob->prev;
    }
    blob->bytes.~ByteVector();
    FreeFor(blob);
}

ValueArena* ValueArena::Create() {
    // The allocation functions promise less alignment than the nodes need.
    void* memory = PluginAllocate(sizeof(ValueArena) + kArenaAlignment - 1);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    const std::uintptr_t aligned =
        (reinterpret_cast<std::uintptr_t>(memory) + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
    auto* arena = new (reinterpret_cast<void*>(aligned)) ValueArena();
    arena->memory_ = memory;
    return arena;
}

void ValueArena::Destroy(ValueArena* arena) noexcept {
    if (arena != nullptr) {
        void* memory = arena->memory_;
        arena->~ValueArena();
        PluginFree(memory);
    }
}

void ValueArena::OutOfMemory() { throw std::bad_alloc(); }

std::size_t ValueArena::PagesHeld() const noexcept {
    std::size_t pages = 0;
    for (std::uint32_t started = startedPools_; started != 0; started &= started - 1) {
        pages += pools_[std::countr_zero(started)].PagesHeld();
    }
    return pages;
}

std::size_t ValueArena::EntrySize(std::size_t length) noexcept {
    constexpr std::size_t align = alignof(InternedString);
    return (sizeof(InternedString) + length + 1 + align - 1) / align * align;
}

std::size_t ValueArena::Probe(std::string_view text, std::uint32_t hash) const noexcept {
    const std::size_t mask = bucketCount_ - 1;
    for (std::size_t slot = hash & mask;; slot = (slot + 1) & mask) {
        const InternedString* entry = buckets_[slot];
        if (entry == nullptr || (entry->hash == hash && entry->length == text.size() &&
                                 EqualBytes(entry->Text(), text.data(), text.size()))) {
            return slot;
        }
    }
}

void ValueArena::FreeEntry(InternedString* entry) noexcept {
    const std::size_t size = EntrySize(entry->length);
    if (size <= kLargestSmallBlock) {
        FreeBlock(entry, size);
    } else {
        FreeOutside(entry);
    }
}

InternedString* ValueArena::Intern(const char* text, std::size_t length) {
    InternedString* recent = RecentSlot(text, length);
    if (recent != nullptr && recent->length == length &&
        EqualBytes(recent->Text(), text, length)) {
        ++recent->references;
        return recent;
    }
    const std::uint32_t hash = HashText(text, length);
    std::size_t slot = Probe({text, length}, hash);
    if (InternedString* found = buckets_[slot]) {
        ++found->references;
        RecentSlot(text, length) = found;
        return found;
    }
    if ((entries_ + 1) * 4 > bucketCount_ * 3) {
        // A tree that outgrows the inline buckets usually has dozens of texts:
        // skip the doublings in between.
        Rehash(buckets_ == inlineBuckets_ ? 64 : bucketCount_ * 2);
        slot = Probe({text, length}, hash);
    }
    // Texts past the small blocks are outside blocks: nothing tells at their
    // release whether the tree held pages when they came, and a long text in
    // a small tree (an error message) must not take a page.
    const std::size_t size = EntrySize(length);
    void* memory = size <= kLargestSmallBlock ? AllocateBlock(size) : AllocateOutside(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto* entry = static_cast<InternedString*>(memory);
    entry->hash = hash;
    entry->references = 1;
    entry->length = static_cast<std::uint32_t>(length);
    auto* bytes = reinterpret_cast<char*>(entry + 1);
    std::memcpy(bytes, text, length);
    bytes[length] = '\0';
    buckets_[slot] = entry;
    ++entries_;
    RecentSlot(text, length) = entry;
    return entry;
}

void ValueArena::AddReference(InternedString* entry) noexcept {
    if (entry != EmptyInternedString()) {
        ++entry->references;
    }
}

void ValueArena::ReleaseString(InternedString* entry) noexcept {
    if (entry == EmptyInternedString() || --entry->references != 0) {
        return;
    }
    InternedString*& recent = RecentSlot(entry->Text(), entry->length);
    if (recent == entry) {
        recent = nullptr;
    }
    const std::size_t mask = bucketCount_ - 1;
    std::size_t hole = entry->hash & mask;
    while (buckets_[hole] != entry) {
        hole = (hole + 1) & mask;
    }
    // Shift later members of the probe run back so that no lookup stops
    // early at the hole.
    for (std::size_t next = (hole + 1) & mask; buckets_[next] != nullptr; next = (next + 1) & mask) {
        const std::size_t home = buckets_[next]->hash & mask;
        const bool homeInRange = hole <= next ? (home > hole && home <= next)
                                              : (home > hole || home <= next);
        if (!homeInRange) {
            buckets_[hole] = buckets_[next];
            hole = next;
        }
    }
    buckets_[hole] = nullptr;
    FreeEntry(entry);
    if (--entries_ == 0 && buckets_ != inlineBuckets_) {
        PluginFree(buckets_);
        buckets_ = inlineBuckets_;
        bucketCount_ = 8;
        std::memset(inlineBuckets_, 0, sizeof(inlineBuckets_));
    }
}

void ValueArena::Rehash(std::size_t bucketCount) {
    void* memory = PluginAllocate(bucketCount * sizeof(InternedString*));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto** fresh = static_cast<InternedString**>(memory);
    std::memset(fresh, 0, bucketCount * sizeof(InternedString*));
    const std::size_t mask = bucketCount - 1;
    for (std::size_t i = 0; i < bucketCount_; ++i) {
        if (InternedString* entry = buckets_[i]) {
            std::size_t slot = entry->hash & mask;
            while (fresh[slot] != nullptr) {
                slot = (slot + 1) & mask;
            }
            fresh[slot] = entry;
        }
    }
    if (buckets_ != inlineBuckets_) {
        PluginFree(buckets_);
    }
    buckets_ = fresh;
    bucketCount_ = bucketCount;
    if (bucketCount >= kLargeTable && recent_ == inlineRecent_) {
        // Without the room the recent texts stay in the inline slots.
        if (void* room = PluginAllocate(kLargeRecent * sizeof(InternedString*))) {
            std::memset(room, 0, kLargeRecent * sizeof(InternedString*));
            recent_ = static_cast<InternedString**>(room);
            recentMask_ = kLargeRecent - 1;
        }
    }
}

std::uint32_t ValueArena::ReferenceCount(std::string_view text) const noexcept {
    const InternedString* entry = buckets_[Probe(text, HashText(text.data(), text.size()))];
    return entry == nullptr ? 0 : entry->references;
}

}  // namespace Zarn::Runtime
