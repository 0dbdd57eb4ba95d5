// Trees as deep as a reader can build them: a million levels must not
// exhaust the stack in any operation.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/page_pool.h"
#include "runtime/binding/value.h"
#include "runtime/memory/allocator.h"

namespace Zarn::Runtime {
namespace {

// One stack frame per level would be far too many at this depth. The helpers below walk in loops
// for the same reason: a recursive one could exhaust the stack by itself.
constexpr std::size_t kDepth = 1000000;

// The difference of two running totals, so only a comparison of two readings says something about
// a leak.
std::uint64_t BytesInUse() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    return stats.bytesAllocated - stats.bytesFreed;
}

// Returns the new child, so a caller can grow a chain by passing the result back in. The member
// name "n" must match the one Child looks up.
Value& Descend(Value& node, ValueKind kind) {
    return kind == ValueKind::Collection ? node.Append() : node.Member("n");
}

const Value& Child(const Value& node, ValueKind kind) {
    return kind == ValueKind::Collection ? node.GetElement(0) : node.FindMember("n");
}

// Depth of the chain of single children, ending in the leaf's value.
std::size_t Depth(const Value& root, ValueKind kind, std::int64_t* leaf) {
    std::size_t depth = 0;
    const Value* node = &root;
    while (node->Kind() == kind) {
        // A level without exactly one child gives 0 and leaves *leaf unwritten, so a damaged chain
        // cannot pass for one of the expected depth.
        if (node->Size() != 1) {
            return 0;
        }
        node = &Child(*node, kind);
        ++depth;
    }
    *leaf = node->GetSigned(-1);
    return depth;
}

// Follows the first element or entry without looking at the count, so each collection or structure
// on the way must have one. The chains built here have exactly one per level.
std::size_t HostDepth(const HostValue& root) {
    std::size_t depth = 0;
    const HostValue* node = &root;
    while (node->kind == HostValueKind::Collection || node->kind == HostValueKind::Structure) {
        node = node->kind == HostValueKind::Collection ? &node->payload.collection.elements[0]
                                                       : &node->payload.structure.entries[0].value;
        ++depth;
    }
    return depth;
}

class DeepTree : public ::testing::TestWithParam<ValueKind> {};

TEST_P(DeepTree, EveryOperationSurvivesAMillionLevels) {
    const ValueKind kind = GetParam();
    // Both readings are taken before the inner scope opens and compared after it closes, when its
    // Values have been destroyed. host has to be released by hand inside the scope for the byte
    // counts to match.
    const std::uint64_t bytesBefore = BytesInUse();
    const PagePoolStats pagesBefore = PagePool::Instance().Stats();
    {
        Value root;
        Value* node = &root;
        for (std::size_t i = 0; i < kDepth; ++i) {
            node = &Descend(*node, kind);
        }
        node->SetSigned(42);

        std::int64_t leaf = 0;
        ASSERT_EQ(Depth(root, kind, &leaf), kDepth);
        ASSERT_EQ(leaf, 42);

        HostValue host{};
        ToHostValue(root, host);
        EXPECT_EQ(HostDepth(host), kDepth);

        Value back;
        ASSERT_TRUE(FromHostValue(host, back, "deep"));
        EXPECT_EQ(Depth(back, kind, &leaf), kDepth);
        EXPECT_EQ(leaf, 42);
        ReleaseHostValue(host);

        Value copy(root);
        EXPECT_EQ(Depth(copy, kind, &leaf), kDepth);

        // A child moved into another root falls back to a deep copy.
        Value moved = std::move(const_cast<Value&>(Child(copy, kind)));
        // The moved child is one level below the root, so 1000000 - 1 = 999999 levels remain. copy
        // keeps its single slot, which is now empty.
        EXPECT_EQ(Depth(moved, kind, &leaf), kDepth - 1);
        EXPECT_EQ(leaf, 42);
        EXPECT_EQ(copy.Size(), 1u);
        EXPECT_TRUE(Child(copy, kind).IsEmpty());

        back.Clear();
        EXPECT_TRUE(back.IsEmpty());
    }
    EXPECT_EQ(BytesInUse(), bytesBefore);
    EXPECT_EQ(PagePool::Instance().Stats().pagesOutstanding, pagesBefore.pagesOutstanding);
}

// The kind's name becomes the suffix of the test's name, where GoogleTest accepts only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Kinds, DeepTree,
                         ::testing::Values(ValueKind::Collection, ValueKind::Structure),
                         [](const auto& info) { return std::string(ValueKindName(info.param)); });

}  // namespace
}  // namespace Zarn::Runtime
