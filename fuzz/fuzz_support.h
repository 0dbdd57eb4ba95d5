#pragma once
// Checks shared by the fuzz targets that build Value trees.
//
// A failed check prints what broke and aborts, so libFuzzer keeps the input.
// Leaks of heap blocks are LeakSanitizer's job; what it cannot see is the
// plug-in's own accounting, so every input must leave the allocation
// counters' live blocks and the page pool's outstanding pages where they
// were before it.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/abi/memory_stats.h"
#include "runtime/binding/host_value_conversion.h"
#include "runtime/binding/page_pool.h"
#include "runtime/binding/value.h"
#include "runtime/memory/allocator.h"

namespace KelFuzz {

using namespace Zarn::Runtime;

[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

inline void Require(bool condition, const char* what) {
    if (!condition) {
        Fail(what);
    }
}

// Deep equality of two trees: kinds, payloads (floats bit for bit, so NaN
// equals itself), elements in order, members in order with their names.
inline bool SameValue(const Value& a, const Value& b) {
    if (a.Kind() != b.Kind()) {
        return false;
    }
    switch (a.Kind()) {
        case ValueKind::Empty:
            return true;
        case ValueKind::Bool:
            return a.GetBool() == b.GetBool();
        case ValueKind::Signed:
            return a.GetSigned() == b.GetSigned();
        case ValueKind::Unsigned:
            return a.GetUnsigned() == b.GetUnsigned();
        case ValueKind::Float: {
            const double x = a.GetFloat();
            const double y = b.GetFloat();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case ValueKind::String:
            return a.GetString() == b.GetString();
        case ValueKind::Blob:
            return *a.GetBlob() == *b.GetBlob();
        case ValueKind::Enum:
            return a.GetEnum().value == b.GetEnum().value && a.GetEnum().type == b.GetEnum().type;
        case ValueKind::Collection: {
            const auto x = a.Elements();
            const auto y = b.Elements();
            if (x.size() != y.size()) {
                return false;
            }
            for (std::size_t i = 0; i < x.size(); ++i) {
                if (!SameValue(x[i], y[i])) {
                    return false;
                }
            }
            return true;
        }
        case ValueKind::Structure: {
            const auto x = a.Members();
            const auto y = b.Members();
            if (x.size() != y.size()) {
                return false;
            }
            auto j = y.begin();
            for (auto i = x.begin(); i != x.end(); ++i, ++j) {
                if ((*i).name != (*j).name || !SameValue((*i).value, (*j).value)) {
                    return false;
                }
            }
            return true;
        }
    }
    return false;
}

// Structure members must come in strictly ascending unsigned byte order.
inline void RequireOrderedMembers(const Value& value) {
    if (value.Kind() == ValueKind::Collection) {
        for (const Value& element : value.Elements()) {
            RequireOrderedMembers(element);
        }
    } else if (value.Kind() == ValueKind::Structure) {
        bool first = true;
        std::string_view previous;
        std::size_t count = 0;
        for (const auto member : value.Members()) {
            Require(first || previous < member.name, "structure members out of byte order");
            Require(member.name.find('\0') == std::string_view::npos, "member name holds a NUL");
            first = false;
            previous = member.name;
            ++count;
            RequireOrderedMembers(member.value);
        }
        Require(count == value.Size(), "structure size differs from its member count");
    }
}

// Counts nodes up to `limit` without recursion (the readers build deep
// trees on purpose) and reports the depth seen.
inline std::size_t TreeNodes(const Value& root, std::size_t limit, std::size_t* depth = nullptr) {
    std::size_t nodes = 0;
    std::size_t deepest = 0;
    std::vector<std::pair<const Value*, std::size_t>> pending{{&root, 1}};
    while (!pending.empty() && nodes < limit) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        ++nodes;
        deepest = level > deepest ? level : deepest;
        if (node->Kind() == ValueKind::Collection) {
            for (const Value& element : node->Elements()) {
                pending.emplace_back(&element, level + 1);
            }
        } else if (node->Kind() == ValueKind::Structure) {
            for (const auto member : node->Members()) {
                pending.emplace_back(&member.value, level + 1);
            }
        }
    }
    if (depth != nullptr) {
        *depth = deepest;
    }
    return nodes;
}

// A failed result is a structure with exactly one member, the string "error".
inline void RequireResultShape(const ValueResult& result) {
    if (result.Ok()) {
        return;
    }
    const Value& value = result.GetValue();
    Require(value.Kind() == ValueKind::Structure, "failed result is not a structure");
    Require(value.Size() == 1, "failed result has more than the error member");
    Require(value.FindMember("error").Kind() == ValueKind::String, "error member is not a string");
    Require(!result.ErrorText().empty(), "failed result without a message");
}

// The recursive checks below only run on small, shallow trees, so that they
// measure the runtime's stack use rather than the harness's.
inline constexpr std::size_t kRecursiveCheckNodes = 20000;
inline constexpr std::size_t kRecursiveCheckDepth = 2000;

inline bool IsSmallTree(const Value& value) {
    std::size_t depth = 0;
    return TreeNodes(value, kRecursiveCheckNodes, &depth) < kRecursiveCheckNodes &&
           depth < kRecursiveCheckDepth;
}

// Deep copy, move, conversion to the host and back, and release: each must
// give the same tree again.
inline void RequireRoundTrips(const Value& value) {
    const bool small = IsSmallTree(value);
    if (small) {
        RequireOrderedMembers(value);
    }

    Value copy(value);
    HostValue host{};
    ToHostValue(copy, host);
    Value back;
    Require(FromHostValue(host, back, "fuzz"), "a tree from the runtime does not come back");
    ReleaseHostValue(host);
    static const HostValue zero{};
    Require(std::memcmp(&host, &zero, sizeof host) == 0, "released HostValue is not zeroed");

    Value moved(std::move(back));
    Require(back.IsEmpty(), "moved-from value is not empty");
    if (small) {
        Require(SameValue(value, copy), "deep copy differs");
        Require(SameValue(value, moved), "host round trip differs");
    }
}

struct Counters {
    std::uint64_t liveBlocks = 0;
    std::uint64_t liveBytes = 0;
    std::uint64_t pages = 0;
};

inline Counters ReadCounters() {
    PluginMemoryStats stats{};
    ReadMemoryStats(&stats);
    Counters counters;
    counters.liveBlocks = stats.allocations - stats.frees;
    counters.liveBytes = stats.bytesAllocated - stats.bytesFreed;
    counters.pages = PagePool::Instance().Stats().pagesOutstanding;
    return counters;
}

// Wraps one input: everything the runtime allocated for it must be back.
class BaselineGuard {
public:
    BaselineGuard() : before_(ReadCounters()) {}
    ~BaselineGuard() {
        const Counters after = ReadCounters();
        Require(after.liveBlocks == before_.liveBlocks, "plug-in allocations not back to baseline");
        Require(after.liveBytes == before_.liveBytes, "plug-in bytes not back to baseline");
        Require(after.pages == before_.pages, "value pages not returned to the pool");
    }
    BaselineGuard(const BaselineGuard&) = delete;
    BaselineGuard& operator=(const BaselineGuard&) = delete;

private:
    Counters before_;
};

// Deep nesting and long texts beyond libFuzzer's input sizes do not depend
// on the input, so each target checks them once per process, before
// fuzzing starts: `unit` repeated to `size` bytes, read by `read`, must give
// a value or an error and leave the counters where they were.
template <typename Read>
void CheckRepeated(std::string_view unit, std::size_t size, Read read) {
    BaselineGuard baseline;
    std::string input;
    input.reserve(size + unit.size());
    while (input.size() < size) {
        input.append(unit);
    }
    const ValueResult result = read(input);
    RequireResultShape(result);
    if (result.Ok()) {
        RequireRoundTrips(result.GetValue());
    }
}

// Deep enough that a recursive walk over the tree overflows any thread's stack.
inline constexpr std::size_t kDeepInputSize = 128 * 1024;

}  // namespace KelFuzz
