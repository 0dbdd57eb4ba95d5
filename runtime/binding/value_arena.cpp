#include "runtime/binding/value_arena.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "runtime/binding/byte_compare.h"
#include "runtime/binding/page_pool.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

// A bucket and a recent slot each hold a pointer to an entry of the table.
// NOLINTNEXTLINE(bugprone-sizeof-expression): the size of the pointer is meant.
constexpr std::size_t kEntryPointerBytes = sizeof(InternedString*);

struct StaticEmptyString {
    InternedString entry;
    char nul;
};
static_assert(offsetof(StaticEmptyString, nul) == sizeof(InternedString));

constinit StaticEmptyString g_emptyString{{2166136261u, 0, 0}, '\0'};

constexpr std::uintptr_t kPageMask = ~static_cast<std::uintptr_t>(kValuePageSize - 1);

// The memory of one arena, kept when its tree goes: requests, responses and
// events are small trees made and dropped one after another, and taking the
// arena from the heap and giving it back again was a fifth of such a tree's
// cost. One word, taken and given with single atomic operations, so no
// thread ever waits for it. Its size is kept in its first word while it
// waits.
class SpareArena {
public:
    void* Take(std::size_t& bytes) noexcept {
        if (memory_.load(std::memory_order_relaxed) == nullptr) {
            return nullptr;
        }
        void* memory = memory_.exchange(nullptr, std::memory_order_acquire);
        if (memory != nullptr) {
            std::memcpy(&bytes, memory, sizeof bytes);
            CountBlockReused(bytes);
        }
        return memory;
    }

    // False when the memory is to be freed instead.
    bool Keep(void* memory, std::size_t bytes) noexcept {
        if (closed_.load(std::memory_order_acquire) ||
            memory_.load(std::memory_order_relaxed) != nullptr) {
            return false;
        }
        std::memcpy(memory, &bytes, sizeof bytes);
        // Counted before another thread can take it and count it back.
        CountBlockKept(bytes);
        void* expected = nullptr;
        if (memory_.compare_exchange_strong(expected, memory, std::memory_order_release,
                                            std::memory_order_relaxed)) {
            return true;
        }
        CountBlockReused(bytes);
        return false;
    }

    // Trees released after this has run free their arenas at once, so that
    // unloading the module leaves nothing behind.
    ~SpareArena() {
        closed_.store(true, std::memory_order_release);
        std::size_t bytes = 0;
        if (void* memory = Take(bytes)) {
            PluginFree(memory);
        }
    }

private:
    std::atomic<void*> memory_{nullptr};
    std::atomic<bool> closed_{false};
};

constinit SpareArena g_spareArena;

// Most texts of a tree are names and values of a few bytes, for which the
// library call cost more than the copy. Reads nothing past `length`.
inline void CopyText(char* to, const char* from, std::size_t length) noexcept {
    if (length > 16) {
        std::memcpy(to, from, length);
    } else if (length >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + length - 8, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + length - 8, &tail, sizeof tail);
    } else if (length >= 4) {
        std::uint32_t head;
        std::uint32_t tail;
        std::memcpy(&head, from, sizeof head);
        std::memcpy(&tail, from + length - 4, sizeof tail);
        std::memcpy(to, &head, sizeof head);
        std::memcpy(to + length - 4, &tail, sizeof tail);
    } else {
        for (std::size_t i = 0; i < length; ++i) {
            to[i] = from[i];
        }
    }
}

}  // namespace

InternedString* EmptyInternedString() noexcept {
    return &g_emptyString.entry;
}

#if defined(__SSE2__)
// Texts of kVectorHashBytes or more, 64 bytes a round in four lanes of 16:
// each 64-bit half adds itself and the product of its two 32-bit halves,
// after a key that moves on every round, so that equal rounds at different
// places count differently. The lanes are independent of each other, so
// the multiplications overlap instead of waiting on one chain; a long text
// (documentation, HTML in a string) takes about half the instructions of
// the word chains and less than half their time.
constexpr std::size_t kVectorHashBytes = 64;

struct HashLanes {
    __m128i sum[4];
    __m128i key[4];

    void Round(const char* at) noexcept {
        for (std::size_t i = 0; i < 4; ++i) {
            const __m128i x = _mm_xor_si128(
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 16 * i)), key[i]);
            sum[i] = _mm_add_epi64(sum[i], x);
            sum[i] = _mm_add_epi64(sum[i],
                                   _mm_mul_epu32(_mm_shuffle_epi32(x, _MM_SHUFFLE(2, 3, 0, 1)), x));
        }
    }
    void Advance() noexcept {
        const __m128i step = _mm_set_epi64x(static_cast<long long>(0x9E3779B97F4A7C15ull),
                                            static_cast<long long>(0xC2B2AE3D27D4EB4Full));
        for (__m128i& k : key) {
            k = _mm_add_epi64(k, step);
        }
    }
};

std::uint64_t HashLongText(const char* text, std::size_t length) noexcept {
    HashLanes lanes{
        {_mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128(), _mm_setzero_si128()},
        {_mm_set_epi64x(static_cast<long long>(0x165667B19E3779F9ull),
                        static_cast<long long>(0x27D4EB2F165667C5ull)),
         _mm_set_epi64x(static_cast<long long>(0x85EBCA77C2B2AE63ull),
                        static_cast<long long>(0xD6E8FEB86659FD93ull)),
         _mm_set_epi64x(static_cast<long long>(0xFF51AFD7ED558CCDull),
                        static_cast<long long>(0xC4CEB9FE1A85EC53ull)),
         _mm_set_epi64x(static_cast<long long>(0x94D049BB133111EBull),
                        static_cast<long long>(0xBF58476D1CE4E5B9ull))}};
    const char* const last = text + length - 64;
    for (; text < last; text += 64) {
        lanes.Round(text);
        lanes.Advance();
    }
    // The last 64 bytes, overlapping the round before unless the length is
    // a multiple of 64.
    lanes.Round(last);
    std::uint64_t words[8];
    for (std::size_t i = 0; i < 4; ++i) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + 2 * i), lanes.sum[i]);
    }
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15ull;
    std::uint64_t hash = (length + 1) * kMultiplier;
    for (const std::uint64_t word : words) {
        hash = (hash ^ word) * kMultiplier;
        hash ^= hash >> 29;
    }
    return hash;
}
#endif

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
#if defined(__SSE2__)
    if (left >= kVectorHashBytes) {
        hash = HashLongText(text, length);
        left = 0;
    }
#endif
    if (left >= 32) {
        // Long texts (most of them seen once) go through two chains side by
        // side, which halves the wait on each multiplication.
        // Its own multiplier, so that a change in one chain cannot be
        // undone by the same change in the other.
        constexpr std::uint64_t kOtherMultiplier = 0xC2B2AE3D27D4EB4Full;
        std::uint64_t other = hash ^ kOtherMultiplier;
        for (; left >= 16; left -= 16, text += 16) {
            std::uint64_t first;
            std::uint64_t second;
            std::memcpy(&first, text, sizeof first);
            std::memcpy(&second, text + 8, sizeof second);
            hash = (hash ^ first) * kMultiplier;
            other = (other ^ second) * kOtherMultiplier;
            hash ^= hash >> 29;
            other ^= other >> 29;
        }
        // Turned by half a word: a change in the high bits of the last
        // round reaches the same few bits of both chains, and the two
        // changes cancelled where the chains met.
        mix((other << 32) | (other >> 32));
    }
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

// ---- ValueArena ----

ValueArena::ValueArena() noexcept
    : room_(inlineRoom_),
      roomEnd_(inlineRoom_ + kInlineRoomSize),
      buckets_(nullptr),
      bucketCount_(0) {
    ClearFreeLists();
}

void ValueArena::ClearFreeLists() noexcept {
    // Two words a store: the compiler's own zeroing of the array was a
    // string instruction whose start-up alone cost more than these stores,
    // and every small tree pays it.
    using Pair = std::uintptr_t __attribute__((vector_size(2 * sizeof(std::uintptr_t))));
    constexpr std::size_t kPairs = kBlockClassCount / 2;
    const Pair none = {};
    for (std::size_t i = 0; i < kPairs; ++i) {
        std::memcpy(&free_[2 * i], &none, sizeof none);
    }
    if constexpr (kBlockClassCount % 2 != 0) {
        free_[kBlockClassCount - 1] = nullptr;
    }
}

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
    ReleasePages();
    if (!tableInBlock_) {
        PluginFree(buckets_);
    }
}

ArenaPage* ValueArena::PageOf(const void* block) noexcept {
    return reinterpret_cast<ArenaPage*>(reinterpret_cast<std::uintptr_t>(block) & kPageMask);
}

void ValueArena::NextRoom() {
    // What is left of the old room serves the largest class it holds.
    const auto left = static_cast<std::size_t>(roomEnd_ - room_);
    if (left >= kBlockGranularity) {
        std::size_t index = BlockClass(left);
        if (ClassBlockSize(index) > left) {
            --index;
        }
        *reinterpret_cast<void**>(room_) = free_[index];
        free_[index] = room_;
    }
    void* fresh = PagePool::Instance().Acquire();
    if (fresh == nullptr) {
        OutOfMemory();
    }
    auto* page = static_cast<ArenaPage*>(fresh);
    page->next = pages_;
    page->inUse = 0;
    pages_ = page;
    ++pagesHeld_;
    ++emptyPages_;  // until its first block is carved
    holdsPages_ = true;
    roomPage_ = page;
    room_ = reinterpret_cast<std::uint8_t*>(page + 1);
    roomEnd_ = reinterpret_cast<std::uint8_t*>(page) + kValuePageSize;
}

void ValueArena::NoteEmptyPage() noexcept {
    // A shrinking tree gives pages back in batches, since each pass walks
    // every free list.
    if (++emptyPages_ >= 4 && emptyPages_ * 4 >= pagesHeld_) {
        ReleaseEmptyPages();
    }
}

void ValueArena::ReleaseEmptyPages() noexcept {
    for (void*& head : free_) {
        void** link = &head;
        while (*link != nullptr) {
            void* block = *link;
            if (!InInlineRoom(block) && PageOf(block)->inUse == 0) {
                *link = *static_cast<void**>(block);
            } else {
                link = static_cast<void**>(block);
            }
        }
    }
    ArenaPage** link = &pages_;
    while (*link != nullptr) {
        ArenaPage* page = *link;
        if (page->inUse != 0) {
            link = &page->next;
            continue;
        }
        *link = page->next;
        if (page == roomPage_) {
            room_ = roomEnd_ = nullptr;
            roomPage_ = nullptr;
        }
        PagePool::Instance().Release(page);
        --pagesHeld_;
    }
    emptyPages_ = 0;
}

void ValueArena::Reset() noexcept {
    ReleasePages();
    ClearFreeLists();
    room_ = inlineRoom_;
    roomEnd_ = inlineRoom_ + kInlineRoomSize;
    roomPage_ = nullptr;
}

void ValueArena::ReleasePages() noexcept {
    for (ArenaPage* page = pages_; page != nullptr;) {
        ArenaPage* next = page->next;
        PagePool::Instance().Release(page);
        page = next;
    }
    pages_ = nullptr;
    pagesHeld_ = 0;
    emptyPages_ = 0;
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
    std::size_t bytes = 0;
    void* memory = g_spareArena.Take(bytes);
    if (memory == nullptr) {
        // The allocation functions promise less alignment than the nodes need.
        memory = PluginAllocate(sizeof(ValueArena) + kArenaAlignment - 1);
        if (memory == nullptr) {
            throw std::bad_alloc();
        }
        bytes = PluginBlockSize(memory);
    }
    const std::uintptr_t aligned =
        (reinterpret_cast<std::uintptr_t>(memory) + kArenaAlignment - 1) & ~(kArenaAlignment - 1);
    auto* arena = new (reinterpret_cast<void*>(aligned)) ValueArena();
    arena->memory_ = memory;
    arena->memoryBytes_ = bytes;
    return arena;
}

void ValueArena::Destroy(ValueArena* arena) noexcept {
    if (arena != nullptr) {
        void* memory = arena->memory_;
        const std::size_t bytes = arena->memoryBytes_;
        arena->~ValueArena();
        if (!g_spareArena.Keep(memory, bytes)) {
            PluginFree(memory);
        }
    }
}

void ValueArena::OutOfMemory() {
    throw std::bad_alloc();
}

std::size_t ValueArena::EntrySize(std::size_t length) noexcept {
    constexpr std::size_t align = alignof(InternedString);
    return (sizeof(InternedString) + length + 1 + align - 1) / align * align;
}

std::size_t ValueArena::Probe(std::string_view text, std::uint32_t hash) const noexcept {
    InternedString* const* const buckets = buckets_;
    const std::uint8_t* const tags = tags_;
    const std::uint8_t tag = HashTag(hash);
    std::size_t slot = Home(hash, bucketCount_);
    for (;;) {
        for (;; ++slot) {
            const InternedString* entry = buckets[slot];
            if (entry == nullptr) {
                break;
            }
            if (tags[slot] == tag && entry->length == text.size() &&
                EqualBytes(entry->Text(), text.data(), text.size())) {
                return slot;
            }
        }
        // The null past the last bucket: the probe goes on at the first.
        if (slot != bucketCount_) {
            return slot;
        }
        slot = 0;
    }
}

InternedString* ValueArena::FindInList(const char* text, std::size_t length) const noexcept {
    for (std::size_t i = 0; i < entries_; ++i) {
        InternedString* entry = list_[i];
        if (entry->length == length && EqualBytes(entry->Text(), text, length)) {
            return entry;
        }
    }
    return nullptr;
}

void ValueArena::FreeEntry(InternedString* entry) noexcept {
    if ((entry->references & InternedString::kOutside) != 0) {
        FreeOutside(entry);
    } else {
        FreeBlock(entry, EntrySize(entry->length));
    }
}

InternedString* ValueArena::NewEntry(const char* text, std::size_t length, std::uint32_t hash) {
    // Long texts are blocks like the rest once the tree holds pages anyway;
    // in a small tree (an error message) they must not take a page, and past
    // the largest block they are outside blocks. The entry says which.
    const std::size_t size = EntrySize(length);
    const bool inBlock = ArrayInPool(size);
    void* memory = inBlock ? AllocateBlock(size) : AllocateOutside(size);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    auto* entry = static_cast<InternedString*>(memory);
    entry->hash = hash;
    entry->references = inBlock ? 1 : 1 | InternedString::kOutside;
    entry->length = static_cast<std::uint32_t>(length);
    auto* bytes = reinterpret_cast<char*>(entry + 1);
    CopyText(bytes, text, length);
    bytes[length] = '\0';
    return entry;
}

InternedString* ValueArena::Intern(const char* text, std::size_t length) {
    return InternWith<true>(text, length);
}

InternedString* ValueArena::InternText(const char* text, std::size_t length) {
    return InternWith<false>(text, length);
}

template <bool kNewIsRecent>
InternedString* ValueArena::InternWith(const char* text, std::size_t length) {
    if (tags_ == nullptr) {
        // A small tree's few texts are compared, never hashed.
        if (InternedString* found = FindInList(text, length)) {
            ++found->references;
            return found;
        }
        if (entries_ < kListEntries) {
            InternedString* entry = NewEntry(text, length, 0);
            list_[entries_++] = entry;
            return entry;
        }
        // A tree that outgrows the list usually has dozens of texts.
        Rehash(64);
    }
    InternedString* recent = RecentSlot(text, length);
    if (recent != nullptr && recent->length == length && EqualBytes(recent->Text(), text, length)) {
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
        Rehash(GrownBuckets(text));
        slot = Probe({text, length}, hash);
    }
    InternedString* entry = NewEntry(text, length, hash);
    buckets_[slot] = entry;
    tags_[slot] = HashTag(hash);
    ++entries_;
    if constexpr (kNewIsRecent) {
        RecentSlot(text, length) = entry;
    }
    return entry;
}

void ValueArena::AddReference(InternedString* entry) noexcept {
    if (entry != EmptyInternedString()) {
        ++entry->references;
    }
}

void ValueArena::ReleaseString(InternedString* entry) noexcept {
    if (entry == EmptyInternedString() || (--entry->references & ~InternedString::kOutside) != 0) {
        return;
    }
    if (tags_ == nullptr) {
        std::size_t at = 0;
        while (list_[at] != entry) {
            ++at;
        }
        list_[at] = list_[--entries_];
        FreeEntry(entry);
        return;
    }
    InternedString*& recent = RecentSlot(entry->Text(), entry->length);
    if (recent == entry) {
        recent = nullptr;
    }
    std::size_t hole = Home(entry->hash, bucketCount_);
    while (buckets_[hole] != entry) {
        hole = Next(hole, bucketCount_);
    }
    // Shift later members of the probe run back so that no lookup stops
    // early at the hole.
    for (std::size_t next = Next(hole, bucketCount_); buckets_[next] != nullptr;
         next = Next(next, bucketCount_)) {
        const std::size_t home = Home(buckets_[next]->hash, bucketCount_);
        const bool homeInRange =
            hole <= next ? (home > hole && home <= next) : (home > hole || home <= next);
        if (!homeInRange) {
            buckets_[hole] = buckets_[next];
            tags_[hole] = tags_[next];
            hole = next;
        }
    }
    buckets_[hole] = nullptr;
    FreeEntry(entry);
    if (--entries_ == 0) {
        // Back to the list, which a tree filled again starts with.
        GiveTableBack();
        buckets_ = nullptr;
        tags_ = nullptr;
        recent_ = nullptr;
        recentMask_ = 0;
        bucketCount_ = 0;
    }
}

void ValueArena::ExpectTexts(const char* input, std::size_t bytes) noexcept {
    // Larger inputs are read as if unannounced: the projection's arithmetic
    // stays in 64 bits.
    if (bytes <= UINT32_MAX) {
        expectedInput_ = input;
        expectedBytes_ = static_cast<std::uint32_t>(bytes);
    }
}

std::size_t ValueArena::GrownBuckets(const char* text) const noexcept {
    const std::size_t doubled = bucketCount_ * 2;
    // A text that is not in the input (decoded from escapes, a copy) says
    // nothing about how far the reader has come.
    const std::uintptr_t offset =
        reinterpret_cast<std::uintptr_t>(text) - reinterpret_cast<std::uintptr_t>(expectedInput_);
    if (expectedInput_ == nullptr || offset == 0 || offset >= expectedBytes_) {
        return doubled;
    }
    // As many texts per byte in the rest of the input as so far, with room
    // for a third more before the table is full: the projection is close
    // once a table is large, and an exact size saves up to half the memory
    // a power of two would take. A table one size too small costs one more
    // growth at the end; one too large holds the memory as long as the tree.
    const std::uint64_t projected = std::uint64_t{entries_ + 1} * expectedBytes_ / offset;
    const std::uint64_t least = std::uint64_t{bucketCount_} * 3 / 2;
    const std::uint64_t most =
        std::uint64_t{bucketCount_} * (bucketCount_ < kLargeGuidedTable ? kMostGrowth : 2);
    std::uint64_t buckets = projected * 3 / 2;
    buckets = buckets < least ? least : (buckets > most ? most : buckets);
    return static_cast<std::size_t>((buckets + 7) / 8 * 8);
}

std::size_t ValueArena::RecentSlots(std::size_t bucketCount) noexcept {
    return bucketCount >= kLargeTable ? kLargeRecent : kSmallRecent;
}

std::size_t ValueArena::TableBytes(std::size_t bucketCount) noexcept {
    return (bucketCount + 1) * kEntryPointerBytes + bucketCount * sizeof(std::uint8_t) +
           RecentSlots(bucketCount) * kEntryPointerBytes;
}

void ValueArena::GiveTableBack() noexcept {
    if (tableInBlock_) {
        FreeBlock(buckets_, TableBytes(bucketCount_));
    } else {
        PluginFree(buckets_);
    }
}

void ValueArena::Rehash(std::size_t bucketCount) {
    // One allocation: the buckets, the recent slots, then the tags. A table
    // small enough is a block of the tree, like the rest of its records,
    // once the tree holds pages. The new table is taken before the old goes,
    // so that giving the old one back never finds the tree without blocks.
    const std::size_t bytes = TableBytes(bucketCount);
    // Not from the inline room, which it would mostly fill.
    const bool inBlock = holdsPages_ && bytes <= kLargestBlock;
    void* memory = inBlock ? AllocateBlock(bytes) : PluginAllocate(bytes);
    if (memory == nullptr) {
        throw std::bad_alloc();
    }
    std::memset(memory, 0, bytes);
    auto** fresh = static_cast<InternedString**>(memory);
    InternedString** freshRecent = fresh + bucketCount + 1;
    auto* freshTags = reinterpret_cast<std::uint8_t*>(freshRecent + RecentSlots(bucketCount));
    const auto place = [&](InternedString* entry) {
        std::size_t slot = Home(entry->hash, bucketCount);
        while (fresh[slot] != nullptr) {
            slot = Next(slot, bucketCount);
        }
        fresh[slot] = entry;
        freshTags[slot] = HashTag(entry->hash);
    };
    if (tags_ == nullptr) {
        // Texts of the list were never hashed.
        for (std::size_t i = 0; i < entries_; ++i) {
            InternedString* entry = list_[i];
            entry->hash = HashText(entry->Text(), entry->length);
            place(entry);
        }
    } else {
        for (std::size_t i = 0; i < bucketCount_; ++i) {
            if (InternedString* entry = buckets_[i]) {
                place(entry);
            }
        }
        // The recent slots move with the table while their number stays.
        if (RecentSlots(bucketCount) == std::size_t{recentMask_} + 1) {
            std::memcpy(freshRecent, recent_, RecentSlots(bucketCount) * kEntryPointerBytes);
        }
        GiveTableBack();
    }
    buckets_ = fresh;
    tags_ = freshTags;
    recent_ = freshRecent;
    recentMask_ = static_cast<std::uint16_t>(RecentSlots(bucketCount) - 1);
    bucketCount_ = bucketCount;
    tableInBlock_ = inBlock;
}

std::uint32_t ValueArena::ReferenceCount(std::string_view text) const noexcept {
    if (text.empty()) {
        return 0;
    }
    const InternedString* entry = tags_ == nullptr
                                      ? FindInList(text.data(), text.size())
                                      : buckets_[Probe(text, HashText(text.data(), text.size()))];
    return entry == nullptr ? 0 : entry->Count();
}

}  // namespace Zarn::Runtime
