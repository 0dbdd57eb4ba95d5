// The ordered map behind structures: an insert-only red-black tree with
// parent links, so that walking it needs neither recursion nor a stack.
#include "runtime/binding/value_nodes.h"

namespace Zarn::Runtime {
namespace {

void RotateLeft(StructureNode* tree, MemberNode* x) noexcept {
    MemberNode* y = x->right;
    x->right = y->left;
    if (y->left != nullptr) {
        y->left->parent = x;
    }
    y->parent = x->parent;
    if (x->parent == nullptr) {
        tree->root = y;
    } else if (x == x->parent->left) {
        x->parent->left = y;
    } else {
        x->parent->right = y;
    }
    y->left = x;
    x->parent = y;
}

void RotateRight(StructureNode* tree, MemberNode* x) noexcept {
    MemberNode* y = x->left;
    x->left = y->right;
    if (y->right != nullptr) {
        y->right->parent = x;
    }
    y->parent = x->parent;
    if (x->parent == nullptr) {
        tree->root = y;
    } else if (x == x->parent->right) {
        x->parent->right = y;
    } else {
        x->parent->left = y;
    }
    y->right = x;
    x->parent = y;
}

}  // namespace

const MemberNode* FindMemberNode(const StructureNode* structure, std::string_view name) noexcept {
    const MemberNode* node = structure->root;
    while (node != nullptr) {
        const int order = CompareNames(node->name, name);
        if (order == 0) {
            return node;
        }
        node = order > 0 ? node->left : node->right;
    }
    return nullptr;
}

const MemberNode* FirstMemberNode(const StructureNode* structure) noexcept {
    const MemberNode* node = structure->root;
    if (node == nullptr) {
        return nullptr;
    }
    while (node->left != nullptr) {
        node = node->left;
    }
    return node;
}

const MemberNode* NextMemberNode(const MemberNode* node) noexcept {
    if (node->right != nullptr) {
        node = node->right;
        while (node->left != nullptr) {
            node = node->left;
        }
        return node;
    }
    const MemberNode* parent = node->parent;
    while (parent != nullptr && node == parent->right) {
        node = parent;
        parent = parent->parent;
    }
    return parent;
}

void LinkMemberNode(StructureNode* tree, MemberNode* parent, bool left, MemberNode* z) noexcept {
    z->parent = parent;
    z->left = z->right = nullptr;
    z->red = true;
    if (parent == nullptr) {
        tree->root = z;
    } else if (left) {
        parent->left = z;
    } else {
        parent->right = z;
    }
    ++tree->count;

    while (z->parent != nullptr && z->parent->red) {
        MemberNode* p = z->parent;
        MemberNode* g = p->parent;  // exists: a red node is never the root
        if (p == g->left) {
            MemberNode* uncle = g->right;
            if (uncle != nullptr && uncle->red) {
                p->red = false;
                uncle->red = false;
                g->red = true;
                z = g;
                continue;
            }
            if (z == p->right) {
                z = p;
                RotateLeft(tree, z);
                p = z->parent;
            }
            p->red = false;
            g->red = true;
            RotateRight(tree, g);
        } else {
            MemberNode* uncle = g->left;
            if (uncle != nullptr && uncle->red) {
                p->red = false;
                uncle->red = false;
                g->red = true;
                z = g;
                continue;
            }
            if (z == p->left) {
                z = p;
                RotateRight(tree, z);
                p = z->parent;
            }
            p->red = false;
            g->red = true;
            RotateLeft(tree, g);
        }
    }
    tree->root->red = false;
}

}  // namespace Zarn::Runtime
