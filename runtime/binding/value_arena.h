#pragma once
// The memory of one value tree: its interned strings, the blocks for its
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
    // The top bit of `references` tells an outside block from a block of
    // the pages; the count is the rest.
    static constexpr std::uint32_t kOutside = 0x80000000u;

    std::uint32_t hash;
    std::uint32_t references;
    std::uint32_t length;

    std::uint32_t Count() const noexcept { return references & ~kOutside; }

    const char* Text() const noexcept { return reinterpret_cast<const char*>(this + 1); }
    std::string_view View() const noexcept { return {Text(), length}; }
};

// The shared empty text: lives in no arena, is never counted, never written.
InternedString* EmptyInternedString() noexcept;

// The interning table's hash of `length` bytes; reads nothing past them.
std::uint32_t HashText(const char* text, std::size_t length) noexcept;

// Blocks come in size classes: every multiple of 8 bytes up to 72 for the
// records of a tree, then eight more of 96 to 1024 bytes, about 1.5 apart,
// for element and member arrays, which would otherwise each be a heap block
// of their own. All classes are carved from one room, first inside the
// arena and then from 4096-byte pages, so that a tree pays for the classes
// it uses and no page sits half empty for each class; freed blocks wait on
// a list per class for the next block of their size.
inline constexpr std::size_t kBlockGranularity = 8;
inline constexpr std::size_t kLargestSmallBlock = 72;
inline constexpr std::size_t kSmallClassCount = kLargestSmallBlock / kBlockGranularity;
inline constexpr std::size_t kLargeBlockSizes[] = {96, 128, 192, 256, 384, 512, 768, 1024};
inline constexpr std::size_t kLargestBlock = 1024;
inline constexpr std::size_t kBlockClassCount =
    kSmallClassCount + sizeof kLargeBlockSizes / sizeof kLargeBlockSizes[0];
// Room enough for the tree of a request body (a few records, about twenty
// texts) or an error result without a page: a page is a lock of the page
// pool and 4 KB. The arena's memory is kept for
// the next tree (see ValueArena::Create), so the room costs no allocation.
inline constexpr std::size_t kInlineRoomSize = 1456;

// The class for blocks of `size` bytes (1 to kLargestBlock; 0 counts as 1,
// anything larger as kLargestBlock).
constexpr std::size_t BlockClass(std::size_t size) noexcept {
    if (size <= kLargestSmallBlock) {
        return size <= kBlockGranularity ? 0 : (size - 1) / kBlockGranularity;
    }
    std::size_t index = 0;
    while (index + 1 < kBlockClassCount - kSmallClassCount && kLargeBlockSizes[index] < size) {
        ++index;
    }
    return kSmallClassCount + index;
}

constexpr std::size_t ClassBlockSize(std::size_t index) noexcept {
    return index < kSmallClassCount ? (index + 1) * kBlockGranularity
                                    : kLargeBlockSizes[index - kSmallClassCount];
}

// What a block for `size` bytes really holds.
constexpr std::size_t BlockCapacity(std::size_t size) noexcept {
    return ClassBlockSize(BlockClass(size));
}

// Smallest block that holds a T; blocks are aligned to kBlockGranularity.
template <typename T>
constexpr std::size_t BlockSizeFor() noexcept {
    static_assert(alignof(T) <= kBlockGranularity);
    return (sizeof(T) + kBlockGranularity - 1) / kBlockGranularity * kBlockGranularity;
}

// Leads every page the arena takes from the PagePool. The page counts its
// blocks in use, so that the pages of a tree that shrinks can go back while
// it lives (ValueArena::ReleaseEmptyPages).
struct alignas(kBlockGranularity) ArenaPage {
    ArenaPage* next;
    std::uint32_t inUse;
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
        const std::size_t index = BlockClass(size);
        void* block = free_[index];
        if (block != nullptr) {
            free_[index] = *static_cast<void**>(block);
            if (!InInlineRoom(block)) {
                ArenaPage* page = PageOf(block);
                if (page->inUse++ == 0) {
                    --emptyPages_;
                }
            }
        } else {
            block = Carve(ClassBlockSize(index));
        }
        ++blocksInUse_;
        return block;
    }
    void FreeBlock(void* block, std::size_t size) noexcept {
        const std::size_t index = BlockClass(size);
        *static_cast<void**>(block) = free_[index];
        free_[index] = block;
        if (--blocksInUse_ == 0) {
            Reset();
            return;
        }
        if (!InInlineRoom(block) && --PageOf(block)->inUse == 0) {
            NoteEmptyPage();
        }
    }

    // Whether an array of `bytes` is to be a block. Up to kLargestSmallBlock
    // always; up to kLargestBlock once the tree holds a page anyway, or while
    // the inline room still has one for it, so that a small tree still takes
    // no page and its few larger arrays no allocation.
    bool ArrayInPool(std::size_t bytes) const noexcept {
        return bytes <= kLargestSmallBlock ||
               (bytes <= kLargestBlock && (holdsPages_ || InlineRoomHolds(bytes)));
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
    // Intern for a value's text rather than a member's name: a name seen
    // for the first time takes a recent slot, since names come again and
    // again; a value's text only once it has come twice, since most are
    // seen once and would push the names out of their slots.
    InternedString* InternText(const char* text, std::size_t length);

    // The input the tree is read from. A reader hands out most texts where
    // they lie in it, in order, so the place of the text that fills the
    // table tells how much of the input has been read, and with it about
    // how many texts the whole input holds: the table then grows to that in
    // one step instead of doubling its way there (see GrownBuckets). Only
    // growth is guided, never the first table, so an input with few texts
    // takes no more than before.
    void ExpectTexts(const char* input, std::size_t bytes) noexcept;
    static void AddReference(InternedString* entry) noexcept;
    void ReleaseString(InternedString* entry) noexcept;

    // Inspection, for tests and diagnostics.
    std::uint32_t ReferenceCount(std::string_view text) const noexcept;
    std::size_t InternedEntries() const noexcept { return entries_; }
    // Until it holds more than kListEntries texts the table is a list.
    std::size_t BucketCount() const noexcept {
        return tags_ == nullptr ? kListEntries : bucketCount_;
    }
    std::size_t BlocksInUse() const noexcept { return blocksInUse_; }
    std::size_t PagesHeld() const noexcept { return pagesHeld_; }

private:
    ValueArena() noexcept;
    ~ValueArena();

    [[noreturn]] static void OutOfMemory();

    bool InInlineRoom(const void* block) const noexcept {
        return static_cast<std::size_t>(static_cast<const std::uint8_t*>(block) - inlineRoom_) <
               kInlineRoomSize;
    }
    static ArenaPage* PageOf(const void* block) noexcept;
    // Whether a block for `bytes` can be had without a page: a freed one of
    // its class (only the inline room's, before the first page) or room
    // left in the inline room.
    bool InlineRoomHolds(std::size_t bytes) const noexcept {
        const std::size_t index = BlockClass(bytes);
        return roomPage_ == nullptr &&
               (free_[index] != nullptr ||
                static_cast<std::size_t>(roomEnd_ - room_) >= ClassBlockSize(index));
    }
    // `size` bytes from the room, which moves to a fresh page when they do
    // not fit.
    void* Carve(std::size_t size) {
        if (static_cast<std::size_t>(roomEnd_ - room_) < size) {
            NextRoom();
        }
        void* block = room_;
        room_ += size;
        if (roomPage_ != nullptr && roomPage_->inUse++ == 0) {
            --emptyPages_;
        }
        return block;
    }
    void NextRoom();
    void ClearFreeLists() noexcept;
    void NoteEmptyPage() noexcept;
    void ReleaseEmptyPages() noexcept;
    // Every block is back: the pages go and the room starts over inline.
    void Reset() noexcept;
    void ReleasePages() noexcept;

    // Intern; a new text takes its recent slot when kNewIsRecent.
    template <bool kNewIsRecent>
    InternedString* InternWith(const char* text, std::size_t length);
    // Slot holding `text`, or the empty slot where it would go.
    std::size_t Probe(std::string_view text, std::uint32_t hash) const noexcept;
    void Rehash(std::size_t bucketCount);
    // The size the full table grows to as `text` is added.
    std::size_t GrownBuckets(const char* text) const noexcept;
    // Growth guided by the input goes at most this many times the table's
    // size at once, and a table of kLargeGuidedTable buckets or more at most
    // doubles, as it would unguided: a projection from the start of an
    // input that thins out later (documentation whose later texts repeat
    // more) must not take a large table beyond what doubling would give.
    // Below that, each growth reads every entry again, and those reads miss
    // the cache: growing eightfold instead of fourfold took a fifth of the
    // time off documents of many texts, for up to 2% more tree memory.
    static constexpr std::size_t kMostGrowth = 8;
    static constexpr std::size_t kLargeGuidedTable = 65536;
    static std::size_t RecentSlots(std::size_t bucketCount) noexcept;
    static std::size_t TableBytes(std::size_t bucketCount) noexcept;
    void GiveTableBack() noexcept;
    void FreeEntry(InternedString* entry) noexcept;
    InternedString* NewEntry(const char* text, std::size_t length, std::uint32_t hash);
    InternedString* FindInList(const char* text, std::size_t length) const noexcept;
    // A table of any size, not only a power of two (see GrownBuckets): a
    // text's first bucket comes from the high bits of its hash, scaled to
    // the table, and its tag from the low ones, so that the texts of one
    // probe run do not share their tags.
    static std::size_t Home(std::uint32_t hash, std::size_t bucketCount) noexcept {
        return static_cast<std::size_t>((std::uint64_t{hash} * bucketCount) >> 32);
    }
    static std::size_t Next(std::size_t slot, std::size_t bucketCount) noexcept {
        return slot + 1 == bucketCount ? 0 : slot + 1;
    }
    // Compared before an entry is read, so that a probe past other texts
    // touches none of them. One byte: a probe steps over one or two
    // buckets, so one in 256 of them reading an entry for nothing costs
    // less than the byte more each bucket would hold.
    static std::uint8_t HashTag(std::uint32_t hash) noexcept {
        return static_cast<std::uint8_t>(hash);
    }
    static std::size_t EntrySize(std::size_t length) noexcept;

    // Texts interned lately, by a slot from their length and end bytes: the
    // same keys come again and again (the members of every element of a
    // list), and comparing a few bytes costs less than hashing them. Only
    // the table has them (a small tree's list is compared whole): 32 slots
    // when it starts, and once it outgrows kLargeTable buckets 256, which
    // find about seven in ten texts of a list of documents (half with 64).
    static constexpr std::size_t kSmallRecent = 32;
    static constexpr std::size_t kLargeRecent = 256;
    static constexpr std::size_t kLargeTable = 256;
    InternedString*& RecentSlot(const char* text, std::size_t length) noexcept {
        return recent_[(length * 7 + static_cast<unsigned char>(text[0]) * 3 +
                        static_cast<unsigned char>(text[length - 1])) &
                       recentMask_];
    }

    void* memory_ = nullptr;        // the allocation the arena was placed in
    std::size_t memoryBytes_ = 0;   // its size as the allocation functions count it
    void* free_[kBlockClassCount];  // freed blocks per class, chained through their first word
    std::uint8_t* room_;            // the carving room: [room_, roomEnd_)
    std::uint8_t* roomEnd_;
    ArenaPage* roomPage_ = nullptr;  // the page the room lies in; null inline
    ArenaPage* pages_ = nullptr;     // every page held
    std::size_t pagesHeld_ = 0;
    std::size_t emptyPages_ = 0;  // held pages with no block in use
    bool holdsPages_ = false;     // the arena has taken a page since it was made
    bool tableInBlock_ = false;   // the table is a block of the tree, not an outside allocation
    // Beside the flags, where a wider field would make the arena larger on
    // 32-bit systems (see recent_).
    std::uint16_t recentMask_ = 0;
    std::uint32_t expectedBytes_ = 0;  // the input's size (see ExpectTexts); 0 for none
    OutsideBlock* outside_ = nullptr;
    BlobNode* blobs_ = nullptr;
    // The first kListEntries texts are a list; past them a table with open
    // addressing and linear probing, at most three quarters full, each
    // bucket with a tag of its entry's hash. One more bucket past the last
    // is always null, so that a probe steps on without a test for the end
    // and only a probe that reaches it goes round to the first.
    static constexpr std::size_t kListEntries = 8;
    InternedString** buckets_;
    std::uint8_t* tags_ = nullptr;  // null while the texts are the list
    std::size_t bucketCount_;
    std::size_t entries_ = 0;
    std::size_t blocksInUse_ = 0;
    InternedString* list_[kListEntries] = {};
    InternedString** recent_ =
        nullptr;  // in the table's allocation; none while the texts are the list
    const char* expectedInput_ = nullptr;
    // On the arena's own alignment: the readers' tables of names hash the
    // addresses of entries, the first of which lie here, and the room moved
    // by a word changed their collisions (+8% of the instructions for
    // twitter.json as MessagePack), which no one chose.
    alignas(kArenaAlignment) std::uint8_t inlineRoom_[kInlineRoomSize];
};

}  // namespace Zarn::Runtime
