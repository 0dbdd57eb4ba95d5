// The interning table as readers fill it: growth guided by the input a tree
// is read from (ValueAssembly::ExpectTexts), texts that lie elsewhere, and
// the hash of long texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"
#include "runtime/binding/value_assembly.h"

namespace Zarn::Runtime {
namespace {

// An input of `count` distinct texts, each written twice in a row, as a
// reader sees them: one after another in one buffer, new texts at an even
// pace.
struct Input {
    std::string bytes;
    std::vector<std::pair<std::size_t, std::size_t>> texts;  // offset, length
};

Input DistinctTexts(int count) {
    Input input;
    for (int i = 0; i < count; ++i) {
        const std::string text = "text number " + std::to_string(i);
        for (int twice = 0; twice < 2; ++twice) {
            input.texts.emplace_back(input.bytes.size(), text.size());
            input.bytes += text;
            input.bytes += ',';
        }
    }
    return input;
}

// The tree a reader would build from `input`: a list of its texts, each
// interned where it lies in `input` unless `copied`, staged in raw memory
// and handed over bytewise as a reader's staging room does.
void ReadList(Value& root, const Input& input, bool copied) {
    std::vector<unsigned char> room(input.texts.size() * sizeof(Value));
    auto* staged = reinterpret_cast<Value*>(room.data());
    std::vector<std::string> copies;
    copies.reserve(input.texts.size());
    for (std::size_t i = 0; i < input.texts.size(); ++i) {
        const auto [offset, length] = input.texts[i];
        const char* text = input.bytes.data() + offset;
        if (copied) {
            text = copies.emplace_back(text, length).data();
        }
        ValueAssembly::InitStagedText(root, staged + i, text, length);
    }
    ValueAssembly::AdoptElements(root, staged, input.texts.size());
}

// The smallest power of two of at least 64 buckets that holds `entries`
// at most three quarters full: what the table grows to by doubling.
std::size_t DoublingBuckets(std::size_t entries) {
    std::size_t buckets = 64;
    while (entries * 4 > buckets * 3) {
        buckets *= 2;
    }
    return buckets;
}

TEST(ValueInterning, ATableGuidedByTheInputSharesCountsAndEmpties) {
    constexpr int kCount = 5000;
    const Input input = DistinctTexts(kCount);
    Value root;
    ValueAssembly::ExpectTexts(root, input.bytes.data(), input.bytes.size());
    ReadList(root, input, false);
    const ValueArena* arena = root.Arena();
    ASSERT_EQ(root.Size(), 2u * kCount);
    EXPECT_EQ(arena->InternedEntries(), std::size_t{kCount});
    for (int i = 0; i < kCount; i += 97) {
        EXPECT_EQ(arena->ReferenceCount("text number " + std::to_string(i)), 2u) << i;
    }
    EXPECT_EQ(root.GetElement(2 * 17 + 1).GetString(), "text number 17");
    // The input is read at an even pace, so the table grew to about its
    // number of texts rather than to the next power of two.
    EXPECT_GE(arena->BucketCount() * 3, std::size_t{kCount} * 4) << "at most three quarters full";
    EXPECT_LT(arena->BucketCount(), DoublingBuckets(kCount));

    // Every text leaves, in an order unlike the table's, and the others
    // stay findable until the table is the empty list again.
    std::vector<std::size_t> order(2 * kCount);
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = (i * 7919 + 13) % order.size();
    }
    std::set<int> left;
    for (int i = 0; i < kCount; ++i) {
        left.insert(i);
    }
    std::size_t cleared = 0;
    for (const std::size_t at : order) {
        root.MutableElements()[at].Clear();
        const int text = static_cast<int>(at / 2);
        if (root.GetElement(at ^ 1).IsEmpty()) {
            left.erase(text);
            ASSERT_EQ(arena->ReferenceCount("text number " + std::to_string(text)), 0u) << text;
        }
        if (++cleared % 1000 == 0) {
            for (const int kept : left) {
                ASSERT_GE(arena->ReferenceCount("text number " + std::to_string(kept)), 1u) << kept;
            }
        }
    }
    EXPECT_EQ(arena->InternedEntries(), 0u);
    EXPECT_EQ(arena->BucketCount(), 8u) << "an empty table returns to 8 buckets";
}

TEST(ValueInterning, TextsOutsideTheInputGrowTheTableByDoubling) {
    constexpr int kCount = 5000;
    const Input input = DistinctTexts(kCount);
    Value root;
    ValueAssembly::ExpectTexts(root, input.bytes.data(), input.bytes.size());
    ReadList(root, input, true);
    EXPECT_EQ(root.Arena()->InternedEntries(), std::size_t{kCount});
    EXPECT_EQ(root.Arena()->BucketCount(), DoublingBuckets(kCount));
}

TEST(ValueInterning, ASmallInputIsNotWorthExpecting) {
    const Input input = DistinctTexts(20);
    ASSERT_LT(input.bytes.size(), 4096u);
    Value root;
    ValueAssembly::ExpectTexts(root, input.bytes.data(), input.bytes.size());
    EXPECT_FALSE(root.HasArena()) << "a request body's tree is made as before";
    ReadList(root, input, false);
    EXPECT_EQ(root.Arena()->InternedEntries(), 20u);
    EXPECT_EQ(root.Arena()->BucketCount(), 64u);
}

// Long texts are hashed in rounds (64 bytes where SSE2 is there, else 16):
// a change anywhere, and two rounds that trade places, must change the
// hash, and the bytes around the text must not.
TEST(ValueInterning, LongTextHashCoversEveryRound) {
    std::string text;
    for (int i = 0; text.size() < 400; ++i) {
        text += "<p>Paragraph " + std::to_string(i) + " of the documentation, with markup.</p>\n";
    }
    text.resize(400);
    std::vector<char> around(text.size() + 40, '#');
    for (std::size_t length = 64; length <= text.size(); length += 7) {
        const std::uint32_t hash = HashText(text.data(), length);
        std::copy_n(text.data(), length, around.begin() + 5);
        EXPECT_EQ(HashText(around.data() + 5, length), hash) << "length " << length;
        // A low, a middle and the high bit of each byte: the high bits of a
        // round's last words are where two chains met without mixing.
        for (const int bit : {0x01, 0x20, 0x80}) {
            std::set<std::uint32_t> changed;
            for (std::size_t at = 0; at < length; ++at) {
                std::string altered = text.substr(0, length);
                altered[at] = static_cast<char>(altered[at] ^ bit);
                changed.insert(HashText(altered.data(), length));
            }
            EXPECT_EQ(changed.count(hash), 0u) << "length " << length << ", bit " << bit;
            EXPECT_EQ(changed.size(), length)
                << "length " << length << ", bit " << bit << ": one-byte changes collide";
        }
        if (length >= 128) {
            std::string swapped = text.substr(0, length);
            for (std::size_t i = 0; i < 64; ++i) {
                std::swap(swapped[i], swapped[64 + i]);
            }
            EXPECT_NE(HashText(swapped.data(), length), hash) << "length " << length;
        }
    }
}

}  // namespace
}  // namespace Zarn::Runtime
