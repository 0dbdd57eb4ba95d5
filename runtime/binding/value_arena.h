#pragma once
// The memory of one value tree: its interned strings, the block pools for its
// records and arrays, and the list of what it took from the plug-in's
// allocation functions. A root creates its arena on first need and destroys
// it with itself; all nodes of the tree share it.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/binding/value.h"

namespace Zarn::Runtime {

// One interned text. The bytes and a terminating NUL follow the record,
// which holds no pointer so that short texts fit the smallest blocks.
struct InternedString {
    std::uint32_t hash;
    std::uint32_t references;
    std::uint32_t length;

    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::string_view View() const noexcept { return {Text(), length}; }
};

// The shared empty text: lives in no arena, is never counted, never written.
InternedString* EmptyInternedString() noexcept;

// The interning table's hash of `length` bytes; reads nothing past them.
std::uint32_t HashText(const char* text, std::size_t length) noexcept;

// Eighteen pools of every multiple of 4 bytes up to 72 for the records of a
// tree, each with a small first page inside the arena; eight more of 96 to
// 1024 bytes, about 1.5 apart, for element and member arrays and long texts,
// which would otherwise each be a heap block of their own.
inline constexpr std::size_t kBlockGranularity = 4;
inline constexpr std::size_t kLargestSmallBlock = 72;
inline constexpr std::size_t kSmallPoolCount = kLargestSmallBlock / kBlockGranularity;
inline constexpr std::size_t kLargeBlockSizes[] = {96, 128, 192, 256, 384, 512, 768, 1024};
inline constexpr std::size_t kLargestBlock = 1024;
inline constexpr std::size_t kBlockPoolCount =
    kSmallPoolCount + sizeof kLargeBlockSizes / sizeof kLargeBlockSizes[0];
inline constexpr std::size_t kInlinePageSize = 144;

// The pool for blocks of `size` bytes (1 to kLargestBlock; 0 counts as 1,
// anything larger as kLargestBlock).
constexpr std::size_t PoolIndex(std::size_t size) noexcept {
    if (size <= kLargestSmallBlock) {
        return size <= kBlockGranularity ? 0 : (size - 1) / kBlockGranularity;
    }
    std::size_t index = 0;
    while (index + 1 < kBlockPoolCount - kSmallPoolCount && kLargeBlockSizes[index] < size) {
        ++index;
    }
    return kSmallPoolCount + index;
}

constexpr std::size_t PoolBlockSize(std::size_t index) noexcept {
    return index < kSmallPoolCount ? (index + 1) * kBlockGranularity
                                   : kLargeBlockSizes[index - kSmallPoolCount];
}

// What a block for `size` bytes really holds.
constexpr std::size_t BlockCapacity(std::size_t size) noexcept {
    return PoolBlockSize(PoolIndex(size));
}

// Smallest pool block that holds a T at its natural alignment (pool blocks
// are spaced by their size from an aligned start).
template <typename T>
constexpr std::size_t BlockSizeFor() noexcept {
    constexpr std::size_t align = alignof(T) < kBlockGranularity ? kBlockGranularity : alignof(T);
    return (sizeof(T) + align - 1) / align * align;
}

// Bookkeeping of one page of a pool. Pages from the PagePool start with it;
// the blocks it overlaps are never handed out, so block index 0 is never a
// block and ends the free chain.
struct BlockPage {
    BlockPage* prev;
    BlockPage* next;
    std::uint16_t inUse;
    std::uint16_t firstFree;  // chain of freed blocks through their first two bytes
    std::uint16_t unused;     // lowest index never handed out yet
    std::uint16_t last;       // highest block index of the page
};

// Left unset until the arena first needs a block of its size (Start): a tree
// of two members should not pay for setting up every pool. The large pools
// have no inline first page.
class BlockPool {
public:
    BlockPool() noexcept {}
    BlockPool(const BlockPool&) = delete;
    BlockPool& operator=(const BlockPool&) = delete;

    // `inlinePage` of kInlinePageSize bytes, or null.
    void Start(std::uint16_t blockSize, std::uint8_t* inlinePage) noexcept;
    // Gives the pages back; only for a pool that was started.
    void Finish() noexcept;

    // Null when the system has no page left.
    void* Allocate() noexcept {
        if (!Full(&inlinePage_)) {
            return Take(&inlinePage_, InlineBase());
        }
        return AllocateFromPages();
    }

    void Free(void* block) noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(block);
        const auto inlineStart = reinterpret_cast<std::uintptr_t>(inline_);
        if (address - inlineStart < kInlinePageSize) {
            Give(&inlinePage_, InlineBase(), address);
            return;
        }
        FreeToPage(address);
    }

    std::size_t PagesHeld() const noexcept { return pagesHeld_; }

private:
    void* AllocateFromPages() noexcept;
    void FreeToPage(std::uintptr_t address) noexcept;

    void* Take(BlockPage* page, std::uintptr_t base) noexcept {
        std::uint16_t index = page->firstFree;
        std::uint8_t* block;
        if (index != 0) {
            block = reinterpret_cast<std::uint8_t*>(base + std::size_t{index} * blockSize_);
            std::memcpy(&page->firstFree, block, sizeof(std::uint16_t));
        } else {
            index = page->unused++;
            block = reinterpret_cast<std::uint8_t*>(base + std::size_t{index} * blockSize_);
        }
        ++page->inUse;
        return block;
    }

    // Chains the block in front of the page's free list.
    void Give(BlockPage* page, std::uintptr_t base, std::uintptr_t address) noexcept {
        const auto index = static_cast<std::uint16_t>((address - base) / blockSize_);
        std::memcpy(reinterpret_cast<void*>(address), &page->firstFree, sizeof(std::uint16_t));
        page->firstFree = index;
        --page->inUse;
    }
    static bool Full(const BlockPage* page) noexcept {
        return page->firstFree == 0 && page->unused > page->last;
    }
    static void Unlink(BlockPage*& list, BlockPage* page) noexcept;
    static void PushFront(BlockPage*& list, BlockPage* page) noexcept;
    // Address of the inline page's block 0, one block before its storage.
    std::uintptr_t InlineBase() const noexcept {
        return reinterpret_cast<std::uintptr_t>(inline_) - blockSize_;
    }

    std::uint8_t* inline_;
    BlockPage inlinePage_;
    BlockPage* partial_;  // pages with a free block
    BlockPage* full_;     // pages without one
    std::size_t pagesHeld_;
    std::uint16_t blockSize_;
};

// A blob's header: the byte vector, linked into its arena's list so that a
// tree going away with its arena finds its blobs without a walk.
struct BlobNode {
    ByteVector bytes;
    BlobNode* prev;
    BlobNode* next;
};

// Leads every allocation the arena takes from the plug-in's allocation
// functions (element and member arrays, long texts).
struct alignas(16) OutsideBlock {
    OutsideBlock* prev;
    OutsideBlock* next;
};

// Nodes keep their kind and owner flag in the low bits of the arena's
// address where addresses are 64 bits wide (see Value).
inline constexpr std::size_t kArenaAlignment = UINTPTR_MAX > 0xFFFFFFFFu ? 32 : 16;

class alignas(kArenaAlignment) ValueArena {
public:
    static ValueArena* Create();
    static void Destroy(ValueArena* arena) noexcept;

    // `size` at most kLargestBlock; the block holds BlockCapacity(size).
    void* AllocateBlock(std::size_t size) {
        const std::size_t index = PoolIndex(size);
        if ((startedPools_ & (std::uint32_t{1} << index)) == 0) {
            StartPool(index);
        }
        void* block = pools_[index].Allocate();
        if (block == nullptr) {
            OutOfMemory();
        }
        holdsPages_ = holdsPages_ || pools_[index].PagesHeld() != 0;
        ++blocksInUse_;
        return block;
    }
    void FreeBlock(void* block, std::size_t size) noexcept {
        pools_[PoolIndex(size)].Free(block);
        --blocksInUse_;
    }

    // Whether an array of `bytes` is to be a pool block. Up to
    // kLargestSmallBlock always; up to kLargestBlock once the tree holds a
    // page anyway, so that a small tree still takes none.
    bool ArrayInPool(std::size_t bytes) const noexcept {
        return bytes <= kLargestSmallBlock || (bytes <= kLargestBlock && holdsPages_);
    }

    template <typename T>
    T* AllocateFor() {
        static_assert(BlockSizeFor<T>() <= kLargestSmallBlock);
        return static_cast<T*>(AllocateBlock(BlockSizeFor<T>()));
    }
    template <typename T>
    void FreeFor(T* block) noexcept {
        FreeBlock(block, BlockSizeFor<T>());
    }

    // Memory from the plug-in's allocation functions that goes with the
    // arena: a tree going away frees it without visiting its nodes. Null
    // when the allocation fails; Reallocate then leaves `block` as it was.
    void* AllocateOutside(std::size_t size) noexcept;
    void* ReallocateOutside(void* block, std::size_t size) noexcept;
    void FreeOutside(void* block) noexcept;

    // A blob header holding `bytes`, and its release.
    BlobNode* NewBlob(ByteVector&& bytes);
    void FreeBlob(BlobNode* blob) noexcept;

    // `text` holds no NUL within `length`; `length` is not 0.
    InternedString* Intern(const char* text, std::size_t length);
    static void AddReference(InternedString* entry) noexcept;
    void ReleaseString(InternedString* entry) noexcept;

    // Inspection, for tests and diagnostics.
    std::uint32_t ReferenceCount(std::string_view text) const noexcept;
    std::size_t InternedEntries() const noexcept { return entries_; }
    std::size_t BucketCount() const noexcept { return bucketCount_; }
    std::size_t BlocksInUse() const noexcept { return blocksInUse_; }
    std::size_t PagesHeld() const noexcept;

private:
    ValueArena() noexcept;
    ~ValueArena();

    [[noreturn]] static void OutOfMemory();
    void StartPool(std::size_t index) noexcept;

    // Slot holding `text`, or the empty slot where it would go.
    std::size_t Probe(std::string_view text, std::uint32_t hash) const noexcept;
    void Rehash(std::size_t bucketCount);
    void FreeEntry(InternedString* entry) noexcept;
    static std::size_t EntrySize(std::size_t length) noexcept;

    // Texts interned lately, by a slot from their length and end bytes: the
    // same keys come again and again (the members of every element of a
    // list), and comparing a few bytes costs less than hashing them. A small
    // tree has a few slots inline (clearing more would cost every request);
    // once the table outgrows kLargeTable buckets it gets 256 slots, which
    // find about seven in ten texts of a list of documents (half with 64).
    static constexpr std::size_t kInlineRecent = 32;
    static constexpr std::size_t kLargeRecent = 256;
    static constexpr std::size_t kLargeTable = 256;
    InternedString*& RecentSlot(const char* text, std::size_t length) noexcept {
        return recent_[(length * 7 + static_cast<unsigned char>(text[0]) * 3 +
                        static_cast<unsigned char>(text[length - 1])) &
                       recentMask_];
    }

    void* memory_ = nullptr;  // the allocation the arena was placed in
    BlockPool pools_[kBlockPoolCount];
    alignas(16) std::uint8_t inlinePages_[kSmallPoolCount][kInlinePageSize];
    std::uint32_t startedPools_ = 0;  // bit i: pools_[i] is started
    bool holdsPages_ = false;         // a pool has taken a page since the arena was made
    static_assert(kBlockPoolCount <= 32);
    OutsideBlock* outside_ = nullptr;
    BlobNode* blobs_ = nullptr;
    // Open addressing with linear probing, at most three quarters full.
    InternedString** buckets_;
    std::size_t bucketCount_;
    std::size_t entries_ = 0;
    std::size_t blocksInUse_ = 0;
    InternedString* inlineBuckets_[8] = {};
    InternedString* inlineRecent_[kInlineRecent] = {};
    InternedString** recent_ = inlineRecent_;
    std::size_t recentMask_ = kInlineRecent - 1;
};

}  // namespace Zarn::Runtime
