// HostValue trees as a host would hand them in, described by the fuzz input:
// every kind (unknown codes included, with payload bytes that must never be
// read as pointers), texts whose length field lies, null arrays, bool bytes
// other than 0 and 1, and structures with duplicate and missing names.
//
// Checks: the conversion fails exactly when the tree holds an unknown kind,
// with the fixed message in the caller's record (whose old value is
// released); otherwise the tree equals a model built with the Value API
// (a later duplicate member replaces the earlier one), and converts back to
// the host and in again unchanged. Finally the described tree, whose owned
// parts come from the plug-in's allocation functions and whose borrowed
// parts do not, is released: a wrong free is an ASan report, a missed one
// shows in the counters.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "runtime/support/format_text.h"

using namespace KelFuzz;

namespace {

constexpr int kMaxDepth = 24;
constexpr std::size_t kMaxNodes = 400;

// Builds the host tree and, alongside, the Value the conversion must give.
class TreeBuilder {
public:
    explicit TreeBuilder(FuzzedDataProvider& in) : in_(in) {}

    bool sawUnknown = false;

    void Build(HostValue& out, Value* model, int depth) {
        ++nodes_;
        out = HostValue{};
        const int choice = in_.ConsumeIntegralInRange<int>(0, 12);
        // Past the budget only scalars, so that every tree ends.
        const bool leafOnly = depth >= kMaxDepth || nodes_ >= kMaxNodes;
        switch (choice) {
            case 0:
                out.kind = HostValueKind::Empty;
                if (model)
                    model->Clear();
                break;
            case 1: {
                out.kind = HostValueKind::Bool;
                const auto byte = in_.ConsumeIntegral<std::uint8_t>();
                out.payload.boolean = byte;
                if (model)
                    model->SetBool(byte != 0);
                break;
            }
            case 2: {
                out.kind = HostValueKind::Signed;
                const auto n = in_.ConsumeIntegral<std::int64_t>();
                out.payload.signedValue = n;
                if (model)
                    model->SetSigned(n);
                break;
            }
            case 3: {
                out.kind = HostValueKind::Unsigned;
                const auto n = in_.ConsumeIntegral<std::uint64_t>();
                out.payload.unsignedValue = n;
                if (model)
                    model->SetUnsigned(n);
                break;
            }
            case 4: {
                out.kind = HostValueKind::Float;
                const auto bits = in_.ConsumeIntegral<std::uint64_t>();
                std::memcpy(&out.payload.floatValue, &bits, sizeof bits);
                if (model)
                    model->SetFloat(out.payload.floatValue);
                break;
            }
            case 5:
            case 6: {
                const bool owned = choice == 6;
                out.kind = owned ? HostValueKind::StringOwned : HostValueKind::StringBorrowed;
                std::string text = in_.ConsumeRandomLengthString(24);
                const bool null = !owned && text == "\x01";
                // The length field is not to be trusted: the text ends at its NUL.
                out.payload.string.length = in_.ConsumeIntegral<std::uint32_t>();
                out.payload.string.text = null ? nullptr : Text(text, owned);
                if (model)
                    model->SetString(null ? "" : text.c_str());
                break;
            }
            case 7:
            case 8: {
                const bool owned = choice == 8;
                out.kind = owned ? HostValueKind::BlobOwned : HostValueKind::BlobBorrowed;
                const std::string bytes = in_.ConsumeRandomLengthString(24);
                out.payload.blob.count = static_cast<std::uint32_t>(bytes.size());
                out.payload.blob.bytes = reinterpret_cast<const std::uint8_t*>(
                    bytes.empty() && in_.ConsumeBool() ? nullptr : Bytes(bytes, owned));
                if (model) {
                    model->SetBlob(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                   bytes.size());
                }
                break;
            }
            case 9: {
                out.kind = HostValueKind::Collection;
                const std::size_t count =
                    leafOnly ? 0 : in_.ConsumeIntegralInRange<std::size_t>(0, 6);
                if (model)
                    model->MakeCollection();
                if (count == 0) {
                    // A null array whose count says otherwise must read as empty.
                    out.payload.collection.count = in_.ConsumeBool() ? 0 : 5;
                    out.payload.collection.elements = nullptr;
                    break;
                }
                auto* elements = Allocate<HostValue>(count);
                out.payload.collection.elements = elements;
                out.payload.collection.count = static_cast<std::uint32_t>(count);
                for (std::size_t i = 0; i < count; ++i) {
                    Build(elements[i], model && !sawUnknown ? &model->Element(i) : nullptr,
                          depth + 1);
                }
                break;
            }
            case 10: {
                out.kind = HostValueKind::Structure;
                const std::size_t count =
                    leafOnly ? 0 : in_.ConsumeIntegralInRange<std::size_t>(0, 6);
                if (model)
                    model->MakeStructure();
                if (count == 0) {
                    out.payload.structure.count = in_.ConsumeBool() ? 0 : 3;
                    out.payload.structure.entries = nullptr;
                    break;
                }
                auto* entries = Allocate<HostStructEntry>(count);
                out.payload.structure.entries = entries;
                out.payload.structure.count = static_cast<std::uint32_t>(count);
                for (std::size_t i = 0; i < count; ++i) {
                    // A small alphabet makes duplicate names common.
                    static const char* const kNames[] = {"a", "b", "k", "", "B", "k\x01", "ab"};
                    const char* name = kNames[in_.ConsumeIntegralInRange<int>(0, 6)];
                    const bool ownsName = in_.ConsumeBool();
                    const bool nullName = !ownsName && in_.ConsumeIntegralInRange<int>(0, 7) == 0;
                    entries[i].name = nullName ? nullptr : Text(name, ownsName);
                    entries[i].ownsName = ownsName ? 1 : 0;
                    Value* member = nullptr;
                    if (model && !sawUnknown) {
                        member = &model->Member(nullName ? "" : name);
                        member->Clear();  // a later entry replaces an earlier one
                    }
                    Build(entries[i].value, member, depth + 1);
                }
                break;
            }
            default: {
                // Unknown kinds, with payload bytes that look like anything.
                std::int32_t kind = in_.ConsumeIntegral<std::int32_t>();
                if (kind >= 0 && kind <= 10) {
                    kind += 11;
                }
                out.kind = static_cast<HostValueKind>(kind);
                const auto bits = in_.ConsumeIntegral<std::uint64_t>();
                std::memcpy(&out.payload, &bits, sizeof bits);
                sawUnknown = true;
                break;
            }
        }
    }

    ~TreeBuilder() = default;

private:
    template <typename T>
    T* Allocate(std::size_t count) {
        void* memory = PluginAllocate(count * sizeof(T));
        Require(memory != nullptr, "allocation failed");
        std::memset(memory, 0, count * sizeof(T));
        return static_cast<T*>(memory);
    }

    // Owned texts and bytes come from the plug-in's allocation functions
    // (ReleaseHostValue frees them); borrowed ones from storage of our own.
    const char* Text(const std::string& text, bool owned) {
        if (owned) {
            return PluginDuplicateText(text.c_str());
        }
        borrowed_.push_back(text);
        return borrowed_.back().c_str();
    }
    const char* Bytes(const std::string& bytes, bool owned) {
        if (owned) {
            void* memory = PluginAllocate(bytes.size() == 0 ? 1 : bytes.size());
            Require(memory != nullptr, "allocation failed");
            std::memcpy(memory, bytes.data(), bytes.size());
            return static_cast<const char*>(memory);
        }
        // Exactly the announced count, so a read past it is an ASan report.
        borrowedBytes_.emplace_back(bytes.begin(), bytes.end());
        return borrowedBytes_.back().data();
    }

    FuzzedDataProvider& in_;
    std::size_t nodes_ = 0;
    std::deque<std::string> borrowed_;
    std::deque<std::vector<char>> borrowedBytes_;
};

// Owned kinds 6, 8, 9, 10, names owned, members in byte order.
void RequireOwnedHostTree(const HostValue& value) {
    switch (value.kind) {
        case HostValueKind::StringBorrowed:
        case HostValueKind::BlobBorrowed:
            Fail("conversion to the host produced a borrowed kind");
        case HostValueKind::Structure: {
            const auto& s = value.payload.structure;
            for (std::uint32_t i = 0; i < s.count; ++i) {
                Require(s.entries[i].ownsName == 1, "entry name not owned");
                Require(i == 0 || std::strcmp(s.entries[i - 1].name, s.entries[i].name) < 0,
                        "host entries not in byte order");
                RequireOwnedHostTree(s.entries[i].value);
            }
            break;
        }
        case HostValueKind::Collection:
            for (std::uint32_t i = 0; i < value.payload.collection.count; ++i) {
                RequireOwnedHostTree(value.payload.collection.elements[i]);
            }
            break;
        default:
            Require(static_cast<std::int32_t>(value.kind) >= 0 &&
                        static_cast<std::int32_t>(value.kind) <= 10,
                    "conversion to the host produced an unknown kind");
            break;
    }
}

// A chain of nested collections far deeper than any stack would allow a
// recursive walk to go.
void DeepChain(std::size_t depth) {
    std::vector<HostValue*> arrays;
    HostValue root{};
    HostValue* at = &root;
    for (std::size_t i = 0; i < depth; ++i) {
        auto* child = static_cast<HostValue*>(PluginAllocate(sizeof(HostValue)));
        std::memset(child, 0, sizeof(HostValue));
        at->kind = HostValueKind::Collection;
        at->payload.collection.elements = child;
        at->payload.collection.count = 1;
        at = child;
    }
    at->kind = HostValueKind::Signed;
    at->payload.signedValue = 7;

    Value value;
    Require(FromHostValue(root, value, "deep"), "deep chain did not convert");
    HostValue back{};
    ToHostValue(value, back);
    ReleaseHostValue(back);
    ReleaseHostValue(root);
}

}  // namespace

// The deep chain does not depend on the input: once per process.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    BaselineGuard baseline;
    DeepChain(200000);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    BaselineGuard baseline;
    FuzzedDataProvider in(data, size);

    HostValue root{};
    Value model;
    {
        TreeBuilder builder(in);
        builder.Build(root, &model, 0);

        // The caller's record already holds an answer that must be released.
        HostValueErrorRecord record{};
        record.value.kind = HostValueKind::StringOwned;
        record.value.payload.string.text = PluginDuplicateText("earlier");
        record.value.payload.string.length = 7;

        Value target;
        target.SetString("stale");
        std::string message;
        const bool ok = FromHostValue(root, target, "param", &record, &message);
        Require(ok == !builder.sawUnknown, "conversion result differs from the tree's kinds");
        if (!ok) {
            Require(message ==
                        "Couldn't assign value to 'param' of type object because the "
                        "input is of an incompatible type ''.",
                    "wrong failure message");
            Require(record.failed == 1, "record not marked failed");
            Require(record.errorText != nullptr && message == record.errorText,
                    "record text differs from the message");
            static const HostValue zero{};
            Require(std::memcmp(&record.value, &zero, sizeof zero) == 0,
                    "record value not released");
            PluginFree(record.errorText);
        } else {
            Require(record.failed == 0 && record.errorText == nullptr, "record touched on success");
            ReleaseHostValue(record.value);
            Require(SameValue(target, model), "converted tree differs from the model");
            HostValue out{};
            ToHostValue(target, out);
            RequireOwnedHostTree(out);
            Value again;
            Require(FromHostValue(out, again, "again"), "own output does not convert back");
            Require(SameValue(target, again), "host round trip differs");
            ReleaseHostValue(out);
        }
        ReleaseHostValue(root);
    }
    return 0;
}
