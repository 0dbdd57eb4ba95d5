// The memory scheme of value trees: the inline room, pages from the
// process-wide pool, interning with reference counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/page_pool.h"
#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"
#include "runtime/binding/value_assembly.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

// The pool serves the whole process, so its figures carry over from one test to the next. Tests
// take one reading first and compare later readings with it instead of with zero.
PagePoolStats PoolStats() {
    return PagePool::Instance().Stats();
}

PluginMemoryStats MemoryStats() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return stats;
}

// Every byte and block taken since `before` has been given back.
void ExpectAllGivenBack(const PluginMemoryStats& before) {
    const PluginMemoryStats after = MemoryStats();
    // Compares what is in use, not the running totals. The trees of the test must be destroyed or
    // emptied by the time this is called.
    EXPECT_EQ(after.bytesAllocated - after.bytesFreed, before.bytesAllocated - before.bytesFreed);
    EXPECT_EQ(after.allocations - after.frees, before.allocations - before.frees);
}

TEST(ValueMemory, ASmallTreeTakesNoPage) {
    const PagePoolStats before = PoolStats();
    {
        Value tree;
        tree.Member("id").SetUnsigned(7);
        Value& tags = tree.Member("tags");
        // Four kinds of small content: two texts, an enumeration value given no name, and a blob
        // of no bytes with a null pointer.
        tags.Append().SetString("a");
        tags.Append().SetString("b");
        tags.Append().SetEnum(1, nullptr);
        tags.Append().SetBlob(nullptr, 0);
        EXPECT_EQ(tree.Arena()->PagesHeld(), 0u);
        // Nor do a long text and members past the first room of a structure.
        tree.Member("message").SetString(std::string(300, 'm'));
        for (const char* name : {"a", "b", "c", "d", "e"}) {
            tree.Member(name).SetBool(true);
        }
        EXPECT_EQ(tree.Arena()->PagesHeld(), 0u);
    }
    // The pool's count of acquired pages does not fall when a page is released, so this also
    // catches a page taken and given back within the scope, which the pages held at the end would
    // not show.
    EXPECT_EQ(PoolStats().pagesAcquired, before.pagesAcquired);
}

TEST(ValueMemory, ALargeTreeGivesEveryPageBack) {
    const PagePoolStats before = PoolStats();
    {
        Value tree;
        for (int i = 0; i < 5000; ++i) {
            Value& item = tree.Member("item" + std::to_string(i));
            item.Member("value").SetSigned(i);
            // Only 50 different labels exist, so each is shared by 100 items, while the 5000 item
            // names are all distinct.
            item.Member("label").SetString("label " + std::to_string(i % 50));
        }
        const PagePoolStats during = PoolStats();
        EXPECT_GT(tree.Arena()->PagesHeld(), 16u) << "spans more than one reservation";
        // This tree is the only one alive here, so the pool's increase must match what its arena
        // says it holds.
        EXPECT_EQ(during.pagesOutstanding - before.pagesOutstanding, tree.Arena()->PagesHeld());
        EXPECT_GT(during.reservationsLive, before.reservationsLive);

        tree.Clear();
        EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u) << "clearing returns every block";
        EXPECT_EQ(tree.Arena()->PagesHeld(), 0u);
        EXPECT_EQ(tree.Arena()->InternedEntries(), 0u);
    }
    // Read after the scope has destroyed the tree, so reservations must be back to the earlier
    // number and not only the pages.
    const PagePoolStats after = PoolStats();
    EXPECT_EQ(after.pagesOutstanding, before.pagesOutstanding);
    EXPECT_EQ(after.reservationsLive, before.reservationsLive);
}

TEST(ValueMemory, EqualTextsShareOneCountedEntry) {
    Value tree;
    for (int i = 0; i < 1000; ++i) {
        tree.Member("m" + std::to_string(i)).SetString("shared text");
    }
    // The pointer is used again after the tree is cleared, so the test also relies on the tree
    // keeping the same arena through Clear.
    const ValueArena* arena = tree.Arena();
    EXPECT_EQ(arena->ReferenceCount("shared text"), 1000u);
    EXPECT_EQ(arena->InternedEntries(), 1001u) << "the text and the thousand names";
    EXPECT_GT(arena->BucketCount(), 8u);

    // Each overwrite drops one reference to the text, while the member names stay. Only "m999"
    // still holds the text afterwards.
    for (int i = 0; i < 999; ++i) {
        tree.Member("m" + std::to_string(i)).SetSigned(i);
    }
    EXPECT_EQ(arena->ReferenceCount("shared text"), 1u);
    tree.Clear();
    // A text that has no entry counts as zero references, so no separate lookup is needed to see
    // that it has gone.
    EXPECT_EQ(arena->ReferenceCount("shared text"), 0u);
    EXPECT_EQ(arena->InternedEntries(), 0u);
    EXPECT_EQ(arena->BucketCount(), 8u) << "an empty table returns to 8 buckets";
}

TEST(ValueMemory, NamesAndTextsShareEntriesAndLongTextsWork) {
    const std::string longText(300, 'x');
    Value tree;
    // Name and content are the same text, so one entry is referenced twice.
    tree.Member("key").SetString("key");
    tree.Member(longText).SetString(longText);
    EXPECT_EQ(tree.Arena()->ReferenceCount("key"), 2u);
    EXPECT_EQ(tree.Arena()->ReferenceCount(longText), 2u);
    EXPECT_EQ(tree.FindMember(longText).GetString(), longText);
    EXPECT_EQ(tree.Arena()->ReferenceCount(""), 0u) << "the empty text is never interned";
    // Replacing the content releases one reference to "key" and adds no entry for the empty text.
    // What remains is the name "key" with one reference and the long text with two, hence two
    // entries below.
    tree.Member("key").SetString("");
    EXPECT_EQ(tree.Arena()->ReferenceCount("key"), 1u);
    EXPECT_EQ(tree.Arena()->InternedEntries(), 2u);
}

// The hash reads words at a time: what lies around a text must not change
// it, and a change of any one byte within it must.
TEST(ValueMemory, TextHashCoversExactlyItsBytes) {
    // The two buffers differ in their filling, 'x' against 'y', and the text is placed at offsets
    // 3 and 17, so neither the neighbouring bytes nor the alignment is the same. The length grows
    // by one each time, so the bytes after the copied part are still filling. Offset 17 plus the
    // 110 bytes of the text ends at 127, within the 160.
    std::vector<char> first(160, 'x');
    std::vector<char> second(160, 'y');
    const std::string text =
        "The quick brown fox jumps over the lazy dog, 0123456789, "
        "and past the length where long texts take two chains.";
    for (std::size_t length = 0; length <= text.size(); ++length) {
        std::copy_n(text.data(), length, first.begin() + 3);
        std::copy_n(text.data(), length, second.begin() + 17);
        const std::uint32_t hash = HashText(first.data() + 3, length);
        EXPECT_EQ(HashText(second.data() + 17, length), hash) << "length " << length;
        std::set<std::uint32_t> changed;
        for (std::size_t at = 0; at < length; ++at) {
            std::string altered = text.substr(0, length);
            // Flipping the lowest bit always gives a different byte, so each altered text differs
            // from the original in exactly one place.
            altered[at] = static_cast<char>(altered[at] ^ 0x01);
            changed.insert(HashText(altered.data(), length));
        }
        EXPECT_EQ(changed.count(hash), 0u) << "length " << length;
        // The set drops equal hashes, so a size equal to the length means that no two of the
        // altered texts collide.
        EXPECT_EQ(changed.size(), length) << "length " << length << ": one-byte changes collide";
        // At length zero, length - 1 would wrap round to the largest std::size_t.
        if (length != 0) {
            EXPECT_NE(HashText(text.data(), length - 1), hash) << "length " << length;
        }
    }
}

// Entries leave the table in any order while others stay findable.
TEST(ValueMemory, InternedEntriesStayFindableAsOthersLeave) {
    Value tree;
    constexpr int kCount = 600;
    for (int i = 0; i < kCount; ++i) {
        tree.Element(static_cast<std::size_t>(i)).SetString("text " + std::to_string(i));
    }
    const ValueArena* arena = tree.Arena();
    std::vector<int> order(kCount);
    for (int i = 0; i < kCount; ++i) {
        // 7 and 600 share no factor, so this visits each index once: 3, 10, 17 and on to 598, then
        // 5, 12 and so forth.
        order[static_cast<std::size_t>(i)] = (i * 7 + 3) % kCount;
    }
    std::set<int> remaining(order.begin(), order.end());
    for (int gone : order) {
        // Clearing an element empties it but leaves it in the list, so the indices of the others
        // do not shift.
        tree.MutableElements()[static_cast<std::size_t>(gone)].Clear();
        remaining.erase(gone);
        EXPECT_EQ(arena->ReferenceCount("text " + std::to_string(gone)), 0u);
        // Looking up all the remaining texts after each removal would be slow, so it is done once
        // per 50 removals, at 550 left, then 500, down to none.
        if (remaining.size() % 50 == 0) {
            for (int kept : remaining) {
                ASSERT_EQ(arena->ReferenceCount("text " + std::to_string(kept)), 1u) << kept;
            }
        }
    }
    // The list still has its 600 elements here, but they are empty and so refer to no text.
    EXPECT_EQ(arena->InternedEntries(), 0u);
    EXPECT_EQ(arena->BucketCount(), 8u);
    tree.Element(0).SetString("text 0");
    EXPECT_EQ(arena->ReferenceCount("text 0"), 1u) << "the table works again after shrinking";
}

TEST(ValueMemory, ArraysAndBlobBytesUseThePluginAllocator) {
    const PluginMemoryStats before = MemoryStats();
    Value tree;
    // Asking for element 999 makes the list 1000 elements long, which is where the first part of
    // the expected size comes from.
    tree.Element(999);
    std::vector<std::uint8_t> bytes(5000, 1);
    tree.Element(0).SetBlob(bytes.data(), bytes.size());
    const PluginMemoryStats after = MemoryStats();
    // A lower bound only, since the arena may take memory beyond the elements and the blob bytes.
    EXPECT_GE(
        (after.bytesAllocated - after.bytesFreed) - (before.bytesAllocated - before.bytesFreed),
        1000 * sizeof(Value) + 5000);
}

// Lists of a few elements live in the arena's blocks and move to the heap
// when they grow past them; either way the elements keep their content and
// every block and byte comes back.
TEST(ValueMemory, SmallListsMoveFromBlocksToTheHeapIntact) {
    const PluginMemoryStats before = MemoryStats();
    {
        Value tree;
        // Six lists that differ only in the room reserved before the first append, from none to
        // five elements, so growth starts from different sizes.
        for (std::size_t reserved = 0; reserved <= 5; ++reserved) {
            Value& list = tree.Append();
            list.MakeCollection();
            list.Reserve(reserved);
            // Past kLargestBlock bytes, so every list ends on the heap.
            for (int i = 0; i < 80; ++i) {
                list.Append().SetString("item " + std::to_string(i));
                // Reads back the whole list after each append, so content lost in a move is
                // reported at the append that caused it and not at the end.
                for (int j = 0; j <= i; ++j) {
                    ASSERT_EQ(list.GetElement(j).GetString(), "item " + std::to_string(j))
                        << "reserved " << reserved << ", after " << i + 1 << " appends";
                }
            }
        }
        // The copy is made while the lists are full and is still alive when the tree is cleared.
        // It goes at the end of the scope, before the final figures are read.
        const Value copy(tree);
        EXPECT_EQ(copy.GetElement(3).GetElement(11).GetString(), "item 11");
        tree.Clear();
        EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
    }
    ExpectAllGivenBack(before);
}

TEST(ValueMemory, BlocksAreReusedAfterFree) {
    Value tree;
    // Each round fills the list with 300 small structures and clears it, so blocks freed in one
    // round are there for the next.
    for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < 300; ++i) {
            tree.Append().Member("k").SetSigned(i);
        }
        tree.Clear();
    }
    EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
    EXPECT_EQ(tree.Arena()->PagesHeld(), 0u);
}

// A long text is an outside block while its tree holds no page and a block
// once it does; either way it must go back the way it came, also when the
// same text is referenced again after the tree has changed.
TEST(ValueMemory, LongTextsGoBackTheWayTheyCame) {
    const PluginMemoryStats before = MemoryStats();
    {
        const std::string early(300, 'e');
        const std::string late(300, 'l');
        Value tree;
        // Interned while the arena holds no page, which the assertion below confirms, so this text
        // starts as an outside block.
        tree.Element(0).SetString(early);
        ASSERT_EQ(tree.Arena()->PagesHeld(), 0u);
        for (std::size_t i = 1; i < 2000; ++i) {
            tree.Element(i).Member("n").SetUnsigned(i);
        }
        ASSERT_GT(tree.Arena()->PagesHeld(), 0u);
        // Refers to a text that already has its entry from before there were pages, while "late"
        // is first interned with pages held. The two texts thus cover both origins.
        tree.Element(2000).SetString(early);
        tree.Element(2001).SetString(late);
        tree.Element(2002).SetString(late);
        EXPECT_EQ(tree.Arena()->ReferenceCount(early), 2u);
        EXPECT_EQ(tree.Arena()->ReferenceCount(late), 2u);
        // Drops the first of the two references to each text. The second must still read
        // correctly, and clearing the tree then releases the entries through it.
        tree.MutableElements()[0].Clear();
        tree.MutableElements()[2001].Clear();
        EXPECT_EQ(tree.GetElement(2000).GetString(), early);
        EXPECT_EQ(tree.GetElement(2002).GetString(), late);
        EXPECT_EQ(tree.Arena()->ReferenceCount(early), 1u);
        tree.Clear();
        EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
        EXPECT_EQ(tree.Arena()->InternedEntries(), 0u);
    }
    ExpectAllGivenBack(before);
}

// A tree that lives on while most of it goes must not keep every page it
// ever took: the blocks of all sizes share pages, and emptied pages go back.
TEST(ValueMemory, PagesThatEmptyGoBackWhileTheTreeLives) {
    Value tree;
    constexpr std::size_t kItems = 4000;
    for (std::size_t i = 0; i < kItems; ++i) {
        Value& item = tree.Element(i);
        item.Member("n").SetUnsigned(i);
        item.Member("text").SetString("item text " + std::to_string(i));
    }
    // The number of pages at the full size is the measure for the shrinking below. The lower limit
    // makes sure that a quarter of it still means something.
    const std::size_t full = tree.Arena()->PagesHeld();
    ASSERT_GT(full, 40u);
    // All but every 500th, in an order that empties pages only late.
    for (std::size_t step = 0; step < 7; ++step) {
        for (std::size_t i = step; i < kItems; i += 7) {
            if (i % 500 != 0) {
                tree.MutableElements()[i].Clear();
            }
        }
    }
    EXPECT_LT(tree.Arena()->PagesHeld(), full / 4) << "of " << full;
    // The survivors share pages with what was cleared, so this shows that no page was released
    // under them.
    for (std::size_t i = 0; i < kItems; i += 500) {
        ASSERT_EQ(tree.GetElement(i).FindMember("n").GetUnsigned(), i);
        ASSERT_EQ(tree.GetElement(i).FindMember("text").GetString(),
                  "item text " + std::to_string(i));
    }
    // What is left is reused, and the tree grows again as before.
    for (std::size_t i = 0; i < kItems; ++i) {
        if (i % 500 != 0) {
            tree.MutableElements()[i].SetString("again " + std::to_string(i));
        }
    }
    for (std::size_t i = 1; i < kItems; i += 97) {
        if (i % 500 == 0) {
            continue;
        }
        ASSERT_EQ(tree.GetElement(i).GetString(), "again " + std::to_string(i));
    }
    tree.Clear();
    EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
    EXPECT_EQ(tree.Arena()->PagesHeld(), 0u);
}

// Blocks of every size class taken and given back in random order, against
// a plain model of what each node should hold: a block handed out twice or
// a page released under a live block shows as a changed text.
TEST(ValueMemory, BlocksOfAllSizesSurviveRandomReuse) {
    Value tree;
    // An empty entry stands for an empty node, "#" and a number for a structure with that many
    // members, and anything else for a text. Texts start with a letter, so they cannot be taken
    // for a structure.
    std::vector<std::string> model(600);
    std::uint32_t seed = 12345;
    // A linear congruential generator: the unsigned product wraps modulo 2 to the 32, which is
    // well defined. The low bits of such a generator repeat after short periods, so the lowest
    // eight are shifted out before the result is reduced.
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 20000; ++round) {
        const std::size_t at = next() % model.size();
        Value& node = tree.Element(at);
        switch (next() % 4) {
            case 0: {
                // Texts from one byte to past the largest block.
                std::string text(1 + next() % 1100, static_cast<char>('a' + next() % 26));
                // The round number makes texts of the same length and letter differ, so a block
                // that holds an older text does not pass for the current one.
                text += std::to_string(round);
                node.SetString(text);
                model[at] = text;
                break;
            }
            case 1: {
                // Lists and structures of a size that moves them between classes.
                const std::size_t count = next() % 70;
                // Emptied first, so that members left from an earlier visit do not add to the
                // count. With a count of zero the node stays empty and its size is zero, as "#0"
                // says.
                node.Clear();
                for (std::size_t i = 0; i < count; ++i) {
                    node.Member("m" + std::to_string(i)).SetUnsigned(i);
                }
                model[at] = "#" + std::to_string(count);
                break;
            }
            // Two of the four outcomes clear the node, so blocks are given back about as often as
            // they are taken.
            default:
                node.Clear();
                model[at].clear();
                break;
        }
        // Runs at rounds 999, 1999 and so on up to 19999, which makes 20 checks of the full model.
        // An entry that was never written is empty and must read as an empty text.
        if (round % 1000 == 999) {
            for (std::size_t i = 0; i < model.size(); ++i) {
                const Value& held = tree.GetElement(i);
                if (!model[i].empty() && model[i][0] == '#') {
                    const std::size_t count = std::stoul(model[i].substr(1));
                    ASSERT_EQ(held.Size(), count) << "node " << i << ", round " << round;
                    for (std::size_t m = 0; m < count; m += 13) {
                        ASSERT_EQ(held.FindMember("m" + std::to_string(m)).GetUnsigned(), m);
                    }
                } else {
                    ASSERT_EQ(held.GetString(), model[i]) << "node " << i << ", round " << round;
                }
            }
        }
    }
    tree.Clear();
    EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
    EXPECT_EQ(tree.Arena()->PagesHeld(), 0u);
    EXPECT_EQ(tree.Arena()->InternedEntries(), 0u);
}

// The first texts of a tree are a list; past it they move into the table,
// and an emptied table is a list again. Counts must hold across both moves.
TEST(ValueMemory, TextsKeepTheirCountsFromListToTableAndBack) {
    Value tree;
    for (int round = 0; round < 3; ++round) {
        // The counts lie below, at and just above 8, and well past it. The outer rounds repeat
        // them on the same tree, after it has been cleared.
        for (int count : {1, 8, 9, 40}) {
            for (int i = 0; i < count; ++i) {
                // Each text is stored at i and again at i + count, which gives count entries with
                // two references each.
                tree.Element(static_cast<std::size_t>(i)).SetString("t" + std::to_string(i));
                tree.Element(static_cast<std::size_t>(i + count))
                    .SetString("t" + std::to_string(i));
            }
            const ValueArena* arena = tree.Arena();
            EXPECT_EQ(arena->InternedEntries(), static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(arena->ReferenceCount("t" + std::to_string(i)), 2u) << count << " " << i;
            }
            EXPECT_EQ(arena->ReferenceCount("t" + std::to_string(count)), 0u);
            // Out of order, one reference at a time.
            for (int i = count - 1; i >= 0; i -= 2) {
                tree.MutableElements()[static_cast<std::size_t>(i)].Clear();
            }
            for (int i = 0; i < count; ++i) {
                ASSERT_EQ(arena->ReferenceCount("t" + std::to_string(i)),
                          i % 2 == count % 2 ? 2u : 1u)
                    << count << " " << i;
            }
            tree.Clear();
            EXPECT_EQ(arena->InternedEntries(), 0u);
            EXPECT_EQ(arena->BucketCount(), 8u);
        }
    }
}

// Lists made at their final size by the readers and by copies keep no
// header while they are small; every way of changing their size must keep
// their elements, and every block must go back by the size it was taken at.
TEST(ValueMemory, ListsMadeAtTheirSizeSurviveEveryChange) {
    // Three ways to make a list times the changes applied to it, for each size and both with and
    // without pages. The change loop runs from None to Move, so a new change has to go before Move
    // or the loop bound must follow.
    enum class Made { Adopted, InPlace, Copied };
    enum class Change { None, Append, ElementPast, Reserve, Shrink, Overwrite, Copy, Move };
    const PluginMemoryStats before = MemoryStats();
    for (const bool withPages : {false, true}) {
        for (std::size_t size = 1; size <= 9; ++size) {
            for (const Made made : {Made::Adopted, Made::InPlace, Made::Copied}) {
                for (int change = 0; change <= static_cast<int>(Change::Move); ++change) {
                    // Change number 4 is Shrink, which is tried with each remaining length from 0
                    // to size - 1. Other changes do not use kept and run once. Inserting a change
                    // before Shrink would shift this number.
                    for (std::size_t kept = 0; kept < (change == 4 ? size : 1); ++kept) {
                        // Adds the whole combination to any failure within this scope, since the
                        // assertions below do not name it themselves.
                        SCOPED_TRACE(::testing::Message()
                                     << "pages " << withPages << ", size " << size << ", made "
                                     << static_cast<int>(made) << ", change " << change << ", kept "
                                     << kept);
                        Value tree;
                        // Members first: an insert moves the other members.
                        for (const char* name : {"filler", "list", "moved", "source"}) {
                            // Creates the members the later steps ask for, so that looking up
                            // "source" or "moved" inserts nothing and the reference to the list
                            // stays valid.
                            tree.Member(name);
                        }
                        if (withPages) {
                            // A tree that holds pages takes larger arrays as blocks.
                            for (int i = 0; i < 200; ++i) {
                                tree.Member("filler").Append().Member("k").SetUnsigned(i);
                            }
                            ASSERT_GT(tree.Arena()->PagesHeld(), 0u);
                        }
                        std::vector<std::string> model;
                        for (std::size_t i = 0; i < size; ++i) {
                            model.push_back("e" + std::to_string(i));
                        }
                        Value& list = tree.Member("list");
                        if (made == Made::InPlace) {
                            // Gives the address of the list's own elements, so the texts are
                            // written straight into their final place.
                            Value* elements = ValueAssembly::BeginElements(list, size);
                            for (std::size_t i = 0; i < size; ++i) {
                                elements[i].SetString(model[i]);
                            }
                        } else {
                            // Raw room, as a reader's: the staged nodes move out bytewise.
                            alignas(Value) unsigned char room[9 * sizeof(Value)];
                            // The room holds 9 nodes, the largest size of the loop above. Raising
                            // that limit without enlarging the room would write past its end.
                            auto* staged = reinterpret_cast<Value*>(room);
                            Value& target = made == Made::Adopted ? list : tree.Member("source");
                            target.MakeCollection();
                            for (std::size_t i = 0; i < size; ++i) {
                                ValueAssembly::InitStagedText(tree, &staged[i], model[i].data(),
                                                              model[i].size());
                            }
                            // From here the staged nodes belong to the target, so nothing destroys
                            // them in the room.
                            ValueAssembly::AdoptElements(target, staged, size);
                            if (made == Made::Copied) {
                                // The source is emptied right after the copy, so the list must
                                // hold its own elements and references.
                                list = tree.FindMember("source");
                                tree.Member("source").Clear();
                            }
                        }
                        // The value that the checks below look at. Copy and Move point it
                        // elsewhere, because their result is no longer in the list.
                        Value* checked = &list;
                        Value other;
                        switch (static_cast<Change>(change)) {
                            case Change::None:
                                break;
                            case Change::Append:
                                list.Append().SetString("appended");
                                model.push_back("appended");
                                break;
                            case Change::ElementPast:
                                // Skips two places, so the list grows to size + 3: for size 1 it
                                // reads "e0", two empty elements, "past". The model gets the same
                                // gap as empty strings.
                                list.Element(size + 2).SetString("past");
                                model.resize(size + 2);
                                model.push_back("past");
                                break;
                            case Change::Reserve:
                                // Asks for more room and then for no more than is there. Neither
                                // may change the elements or their number, so the model stays as
                                // it is.
                                list.Reserve(size + 3);
                                list.Reserve(1);
                                break;
                            case Change::Shrink:
                                // The elements to be cut are emptied first, so none of them still
                                // refers to a text when the list is shortened.
                                for (std::size_t i = kept; i < size; ++i) {
                                    list.Element(i).Clear();
                                }
                                ValueAssembly::EndElements(list, kept);
                                model.resize(kept);
                                break;
                            case Change::Overwrite:
                                for (Value& element : list.MutableElements()) {
                                    element.SetUnsigned(7);
                                }
                                // Turns the first element from a number into a structure. The
                                // model marks the two cases as "{x}" and "7", which the checks
                                // below treat apart from plain texts.
                                list.Element(0).Member("x").SetBool(true);
                                model.assign(size, "7");
                                model[0] = "{x}";
                                break;
                            case Change::Copy:
                                // The copy goes into a separate tree, and the original is cleared
                                // before the check, so the copy cannot depend on the list's
                                // elements.
                                other = list;
                                list.Clear();
                                checked = &other;
                                break;
                            case Change::Move:
                                tree.Member("moved") = std::move(list);
                                checked = &tree.Member("moved");
                                break;
                        }
                        ASSERT_EQ(checked->Kind(), ValueKind::Collection);
                        ASSERT_EQ(checked->Size(), model.size());
                        ASSERT_EQ(checked->Elements().size(), model.size());
                        for (std::size_t i = 0; i < model.size(); ++i) {
                            const Value& element = checked->GetElement(i);
                            if (model[i] == "7") {
                                EXPECT_EQ(element.GetUnsigned(), 7u) << i;
                            } else if (model[i] == "{x}") {
                                EXPECT_TRUE(element.FindMember("x").GetBool()) << i;
                            } else {
                                EXPECT_EQ(element.GetString(), model[i]) << i;
                                // Access by index and the element range must reach the same node,
                                // not only equal contents.
                                EXPECT_EQ(&checked->Elements()[i], &element) << i;
                            }
                        }
                        // Reading one place past the end must give an empty value.
                        EXPECT_TRUE(checked->GetElement(model.size()).IsEmpty());
                        other.Clear();
                        tree.Clear();
                        EXPECT_EQ(tree.Arena()->BlocksInUse(), 0u);
                        EXPECT_EQ(tree.Arena()->InternedEntries(), 0u);
                    }
                }
            }
        }
    }
    ExpectAllGivenBack(before);
}

// Blocks without a header are given back by their size: one given back as
// a larger class would be handed out over live nodes (the lists kept
// change), and the tree must not grow while it is rebuilt.
TEST(ValueMemory, ListsMadeAtTheirSizeReuseTheirBlocks) {
    Value tree;
    Value& kept = tree.Member("kept");
    Value& scratch = tree.Member("scratch");
    std::uint32_t seed = 99;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    std::size_t pagesAfterWarmUp = 0;
    for (int round = 0; round < 6000; ++round) {
        // By now the 100 kept lists exist and 200 rounds have worked on the scratch list, so the
        // pages held are the level that the remaining 5700 rounds are measured against.
        if (round == 300) {
            pagesAfterWarmUp = tree.Arena()->PagesHeld();
        }
        const std::size_t size = 1 + next() % 9;
        // The kept lists come first, so that later rounds take no new room.
        Value& list = round < 100 ? kept.Element(round) : scratch;
        Value* elements = ValueAssembly::BeginElements(list, size);
        for (std::size_t i = 0; i < size; ++i) {
            // A list has at most 10 elements after the append below, so the numbers of different
            // rounds never overlap: round 5 uses 80 to 89. A node overwritten by another round
            // therefore shows.
            elements[i].SetUnsigned(round * 16 + i);
        }
        switch (next() % 3) {
            case 0:
                // Cuts the list to between 0 and size - 1 elements. They hold plain numbers here,
                // so nothing is emptied beforehand.
                ValueAssembly::EndElements(list, next() % size);
                break;
            case 1:
                // Continues the sequence, so one check covers lists that were cut, extended or
                // left alone.
                list.Append().SetUnsigned(round * 16 + size);
                break;
            default:
                break;
        }
        for (std::size_t i = 0; i < list.Size(); ++i) {
            ASSERT_EQ(list.GetElement(i).GetUnsigned(), round * 16 + i) << "round " << round;
        }
    }
    // Kept list k was made in round k and not written since, so it must still hold the numbers of
    // that round after all the reuse that followed.
    for (std::size_t k = 0; k < kept.Size(); ++k) {
        const Value& list = kept.GetElement(k);
        for (std::size_t i = 0; i < list.Size(); ++i) {
            ASSERT_EQ(list.GetElement(i).GetUnsigned(), k * 16 + i) << "kept list " << k;
        }
    }
    EXPECT_LE(tree.Arena()->PagesHeld(), pagesAfterWarmUp + 1);
}

// Trees on several threads share nothing but the page pool.
TEST(ValueMemory, TreesOnSeveralThreadsShareThePagePool) {
    const PagePoolStats before = PoolStats();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The counter is captured by reference and outlives them, since they are
        // joined before the test ends.
        threads.emplace_back([t, &mismatches] {
            for (int round = 0; round < 20; ++round) {
                Value tree;
                for (int i = 0; i < 300; ++i) {
                    // Each thread has its own range of numbers, 2000 to 2299 for thread 2, so
                    // content that strayed from another thread's tree is noticed.
                    tree.Member("k" + std::to_string(i)).SetSigned(t * 1000 + i);
                }
                for (int i = 0; i < 300; ++i) {
                    if (tree.FindMember("k" + std::to_string(i)).GetSigned() != t * 1000 + i) {
                        ++mismatches;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    const PagePoolStats after = PoolStats();
    // Makes sure the trees were large enough to use the pool, without which the two comparisons
    // below would show nothing.
    EXPECT_GT(after.pagesAcquired, before.pagesAcquired);
    EXPECT_EQ(after.pagesOutstanding, before.pagesOutstanding);
    EXPECT_EQ(after.reservationsLive, before.reservationsLive);
}

// The memory of a dropped tree's arena is kept for the next tree, on
// whichever thread that is made; the figures must still show nothing in use
// once every tree is gone, and no arena may serve two trees.
TEST(ValueMemory, SmallTreesOnSeveralThreadsShareTheKeptArena) {
    const PluginMemoryStats before = MemoryStats();
    std::vector<std::thread> threads;
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t, &mismatches] {
            for (int round = 0; round < 5000; ++round) {
                Value first;
                first.Member("id").SetSigned(t * 100000 + round);
                Value second;
                second.Member("id").SetSigned(-(t * 100000 + round));
                // Written to the first tree once the second exists, so a shared arena would have
                // both trees at work in it.
                first.Member("name").SetString("same text");
                // The rounds stay below 100000, so the threads' numbers do not overlap, and the
                // sign tells the two trees of a round apart.
                if (first.FindMember("id").GetSigned() != t * 100000 + round ||
                    second.FindMember("id").GetSigned() != -(t * 100000 + round) ||
                    first.Arena() == second.Arena()) {
                    ++mismatches;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
    ExpectAllGivenBack(before);
}

TEST(PagePool, HandsOutAlignedPagesAndReleasesEmptyReservations) {
    PagePool& pool = PagePool::Instance();
    const PagePoolStats before = pool.Stats();
    std::vector<void*> pages;
    for (int i = 0; i < 40; ++i) {
        void* page = pool.Acquire();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(page) % kValuePageSize, 0u);
        // Fills the whole page with its index. The last byte is read only after the other pages
        // are filled, so pages that overlap would show a later index there.
        std::memset(page, i, kValuePageSize);
        pages.push_back(page);
    }
    EXPECT_EQ(std::set<void*>(pages.begin(), pages.end()).size(), pages.size());
    const PagePoolStats full = pool.Stats();
    EXPECT_EQ(full.pagesOutstanding - before.pagesOutstanding, 40u);
    // At 16 pages each, 40 pages need 3 new reservations if none has room. If a live one still has
    // up to 15 free pages, 25 or more remain, and 2 can be enough.
    EXPECT_GE(full.reservationsLive - before.reservationsLive, 2u);
    EXPECT_LE(full.reservationsLive - before.reservationsLive, 3u) << "16 pages per reservation";

    for (std::size_t i = 0; i < pages.size(); ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(pages[i])[kValuePageSize - 1],
                  static_cast<unsigned char>(i))
            << "pages do not overlap";
    }
    for (void* page : pages) {
        pool.Release(page);
    }
    const PagePoolStats after = pool.Stats();
    EXPECT_EQ(after.pagesOutstanding, before.pagesOutstanding);
    EXPECT_EQ(after.reservationsLive, before.reservationsLive);
}

// Trees built and dropped one after another must not map and unmap their
// reservations each time; the empty ones stay for the next tree, up to a cap.
TEST(PagePool, KeepsEmptyReservationsForTheNextTrees) {
    PagePool& pool = PagePool::Instance();
    const PagePoolStats before = pool.Stats();
    std::vector<void*> pages;
    // Enough pages to fill two reservations more than the pool keeps, so releasing them has to go
    // past the cap.
    for (std::size_t i = 0; i < (kValueCachedReservations + 2) * kValuePagesPerReservation; ++i) {
        pages.push_back(pool.Acquire());
        ASSERT_NE(pages.back(), nullptr);
    }
    for (void* page : pages) {
        pool.Release(page);
    }
    const PagePoolStats emptied = pool.Stats();
    EXPECT_EQ(emptied.reservationsCached, kValueCachedReservations) << "the rest went back";
    // Kept reservations are counted as cached and not as live, so the live number falls back to
    // where it was.
    EXPECT_EQ(emptied.reservationsLive, before.reservationsLive);

    for (int round = 0; round < 3; ++round) {
        Value tree;
        for (int i = 0; i < 3000; ++i) {
            tree.Member("item" + std::to_string(i)).SetString("text " + std::to_string(i));
        }
        // A tree within one reservation would hardly touch the kept ones, so the test insists on
        // more.
        ASSERT_GT(tree.Arena()->PagesHeld(), kValuePagesPerReservation);
        EXPECT_LT(pool.Stats().reservationsCached, kValueCachedReservations)
            << "the kept reservations are in use";
    }
    // Each tree was destroyed at the end of its round, so the kept reservations must be empty and
    // cached again by now.
    const PagePoolStats after = pool.Stats();
    EXPECT_EQ(after.reservationsMade, emptied.reservationsMade)
        << "the kept ones served every tree";
    EXPECT_EQ(after.reservationsCached, kValueCachedReservations);
    EXPECT_EQ(after.pagesOutstanding, emptied.pagesOutstanding);
}

}  // namespace
}  // namespace Zarn::Runtime
