#include "runtime/binding/value_arena.h"

#include <cstring>
#include <new>

#include "runtime/binding/page_pool.h"
#include "runtime/host/allocator.h"

namespace Zarn::Runtime {
namespace {

struct StaticEmptyString {
    InternedString entry;
    char nul;
};
static_assert(offsetof(StaticEmptyString, nul) == sizeof(InternedString));

constinit StaticEmptyString g_emptyString{{nullptr, 2166136261u, 0, 0}, '\0'};

constexpr std::uintptr_t kPageMask = ~static_cast<std::uintptr_t>(kValuePageSize - 1);

std::uint16_t ReadLink(const std::uint8_t* block) noexcept {
    std::uint16_t link;
    std::memcpy(&link, block, sizeof(link));
    return link;
}

void WriteLink(std::uint8_t* block, std::uint16_t link) noexcept {
    std::memcpy(block, &link, sizeof(link));
}

constexpr std::size_t PoolIndex(std::size_t size) noexcept {
    return (size + kBlockGranularity - 1) / kBlockGranularity - 1;
}

}  // namespace

InternedString* EmptyInternedString() noexcept { return &g_emptyString.entry; }

std::uint32_t HashText(const char* text, std::size_t length) noexcept {
    std::uint32_t hash = 2166136261u;
    for (std::size_t i = 0; i < length; ++i) {
        hash ^= static_cast<std::uint8_t>(text[i]);
        hash *= 16777619u;
    }
    return hash;
}

// ---- BlockPool ----

BlockPool::BlockPool(std::uint16_t blockSize) noexcept
    : inlinePage_{nullptr, nullptr, 0, 0, 1, static_cast<std::uint16_t>(kInlinePageSize / blockSize)},
      blockSize_(blockSize) {}

BlockPool::~BlockPool() {
    // A cleared tree has returned everything; this only matters for a tree
    // torn down with blocks still in use.
    for (BlockPage* list : {partial_, full_}) {
        while (list != nullptr) {
            BlockPage* next = list->next;
            PagePool::Instance().Release(list);
            list = next;
        }
    }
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

void* BlockPool::Take(BlockPage* page, std::uintptr_t base) noexcept {
    std::uint16_t index = page->firstFree;
    auto* block = reinterpret_cast<std::uint8_t*>(base + std::size_t{index} * blockSize_);
    if (index != 0) {
        page->firstFree = ReadLink(block);
    } else {
        index = page->unused++;
        block = reinterpret_cast<std::uint8_t*>(base + std::size_t{index} * blockSize_);
    }
    ++page->inUse;
    return block;
}

void* BlockPool::Allocate() noexcept {
    if (!Full(&inlinePage_)) {
        return Take(&inlinePage_, InlineBase());
    }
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

void BlockPool::Free(void* block) noexcept {
    auto* bytes = static_cast<std::uint8_t*>(block);
    const auto address = reinterpret_cast<std::uintptr_t>(block);
    const auto inlineStart = reinterpret_cast<std::uintptr_t>(inline_);
    BlockPage* page;
    std::uintptr_t base;
    if (address >= inlineStart && address < inlineStart + kInlinePageSize) {
        page = &inlinePage_;
        base = InlineBase();
    } else {
        page = reinterpret_cast<BlockPage*>(address & kPageMask);
        base = reinterpret_cast<std::uintptr_t>(page);
    }
    const bool wasFull = Full(page);
    const auto index = static_cast<std::uint16_t>((address - base) / blockSize_);
    WriteLink(bytes, page->firstFree);
    page->firstFree = index;
    --page->inUse;
    if (page == &inlinePage_) {
        return;
    }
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

ValueArena::ValueArena() noexcept
    : pools_{BlockPool(4),  BlockPool(8),  BlockPool(12), BlockPool(16), BlockPool(20),
             BlockPool(24), BlockPool(28), BlockPool(32), BlockPool(36), BlockPool(40),
             BlockPool(44), BlockPool(48), BlockPool(52), BlockPool(56), BlockPool(60),
             BlockPool(64), BlockPool(68), BlockPool(72)},
      buckets_(inlineBuckets_),
      bucketCount_(8) {}

ValueArena::~ValueArena() {
    // Strings left behind by a tree that was not cleared.
    for (std::size_t i = 0; i < bucketCount_; ++i) {
        for (InternedString* entry = buckets_[i]; entry != nullptr;) {
            InternedString* next = entry->next;
            const std::size_t size = EntrySize(entry->length);
            if (size <= kLargestBlock) {
                FreeBlock(entry, size);
            } else {
                PluginFree(entry);
            }
            entry = next;
        }
    }
    if (buckets_ != inlineBuckets_) {
        PluginFree(buckets_);
    }
}

ValueArena* ValueArena::Create() {
    void* memory = PluginAllocate(sizeof(ValueArena));
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    return new (memory) ValueArena();
}

void ValueArena::Destroy(ValueArena* arena) noexcept {
    if (arena != nullptr) {
        arena->~ValueArena();
        PluginFree(arena);
    }
}

void* ValueArena::AllocateBlock(std::size_t size) {
    void* block = pools_[PoolIndex(size)].Allocate();
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    ++blocksInUse_;
    return block;
}

void ValueArena::FreeBlock(void* block, std::size_t size) noexcept {
    pools_[PoolIndex(size)].Free(block);
    --blocksInUse_;
}

std::size_t ValueArena::PagesHeld() const noexcept {
    std::size_t pages = 0;
    for (const BlockPool& pool : pools_) {
        pages += pool.PagesHeld();
    }
    return pages;
}

std::size_t ValueArena::EntrySize(std::size_t length) noexcept {
    constexpr std::size_t align = alignof(InternedString);
    return (sizeof(InternedString) + length + 1 + align - 1) / align * align;
}

const InternedString* ValueArena::Lookup(std::string_view text, std::uint32_t hash) const noexcept {
    for (const InternedString* entry = buckets_[hash & (bucketCount_ - 1)]; entry != nullptr;
         entry = entry->next) {
        if (entry->hash == hash && entry->length == text.size() &&
            std::memcmp(entry->Text(), text.data(), text.size()) == 0) {
            return entry;
        }
    }
    return nullptr;
}

InternedString* ValueArena::Intern(const char* text, std::size_t length) {
    const std::uint32_t hash = HashText(text, length);
    if (const InternedString* found = Lookup({text, length}, hash)) {
        auto* entry = const_cast<InternedString*>(found);
        ++entry->references;
        return entry;
    }
    if (entries_ >= bucketCount_) {
        Rehash(bucketCount_ * 2);
    }
    const std::size_t size = EntrySize(length);
    void* memory = size <= kLargestBlock ? AllocateBlock(size) : PluginAllocate(size);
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
    InternedString*& bucket = buckets_[hash & (bucketCount_ - 1)];
    entry->next = bucket;
    bucket = entry;
    ++entries_;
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
    InternedString** link = &buckets_[entry->hash & (bucketCount_ - 1)];
    while (*link != entry) {
        link = &(*link)->next;
    }
    *link = entry->next;
    const std::size_t size = EntrySize(entry->length);
    if (size <= kLargestBlock) {
        FreeBlock(entry, size);
    } else {
        PluginFree(entry);
    }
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
    for (std::size_t i = 0; i < bucketCount_; ++i) {
        for (InternedString* entry = buckets_[i]; entry != nullptr;) {
            InternedString* next = entry->next;
            InternedString*& bucket = fresh[entry->hash & (bucketCount - 1)];
            entry->next = bucket;
            bucket = entry;
            entry = next;
        }
    }
    if (buckets_ != inlineBuckets_) {
        PluginFree(buckets_);
    }
    buckets_ = fresh;
    bucketCount_ = bucketCount;
}

std::uint32_t ValueArena::ReferenceCount(std::string_view text) const noexcept {
    const InternedString* entry = Lookup(text, HashText(text.data(), text.size()));
    return entry == nullptr ? 0 : entry->references;
}

}  // namespace Zarn::Runtime
