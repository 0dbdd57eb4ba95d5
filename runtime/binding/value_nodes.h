#pragma once
// The arena records behind the containers of a Value. Private to the value
// model's sources.
#include <cstddef>
#include <string_view>

#include "runtime/binding/value.h"
#include "runtime/binding/value_arena.h"

namespace Zarn::Runtime {

// Elements come from the plug-in's allocation functions; nodes are moved
// with the array when it grows (a Value holds no pointer to itself).
struct CollectionData {
    Value* elements;
    std::size_t size;
    std::size_t capacity;
};

// A red-black tree ordered by the unsigned bytes of the names. Members are
// never removed one by one, only with the whole structure, so nodes keep
// their addresses for the structure's life.
struct MemberNode {
    Value value;
    InternedString* name;
    MemberNode* left;
    MemberNode* right;
    MemberNode* parent;
    bool red;
};

struct StructureNode {
    MemberNode* root;
    std::size_t count;
};

inline int CompareNames(const InternedString* name, std::string_view text) noexcept {
    // Most names already differ in their first byte; spare the library call.
    if (name->length != 0 && !text.empty()) {
        const auto a = static_cast<unsigned char>(name->Text()[0]);
        const auto b = static_cast<unsigned char>(text[0]);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    return name->View().compare(text);
}

const MemberNode* FindMemberNode(const StructureNode* structure, std::string_view name) noexcept;
const MemberNode* FirstMemberNode(const StructureNode* structure) noexcept;
const MemberNode* NextMemberNode(const MemberNode* node) noexcept;
// Links a fresh node below `parent` (null for the root) on the given side
// and rebalances.
void LinkMemberNode(StructureNode* structure, MemberNode* parent, bool left,
                    MemberNode* node) noexcept;

}  // namespace Zarn::Runtime
