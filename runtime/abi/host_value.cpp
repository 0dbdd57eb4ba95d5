/*
 * Turns a value's kind into the word messages use for it; borrowed and owned forms share a word,
 * so the name never tells who frees the memory.
 */
#include "runtime/abi/host_value.h"

namespace Zarn::Runtime {

const char* HostValueKindName(HostValueKind kind) noexcept {
    switch (kind) {
        case HostValueKind::Bool:
            return "bool";
        case HostValueKind::Signed:
            return "signed";
        case HostValueKind::Unsigned:
            return "unsigned";
        case HostValueKind::Float:
            return "float";
        case HostValueKind::StringBorrowed:
        case HostValueKind::StringOwned:
            return "string";
        case HostValueKind::BlobBorrowed:
        case HostValueKind::BlobOwned:
            return "blob";
        case HostValueKind::Collection:
            return "collection";
        case HostValueKind::Structure:
            return "structure";
        case HostValueKind::Empty:
            break;
    }
    // The enum has a fixed 32-bit type, so a code such as 11 is a valid value matching no case.
    return "";
}

}  // namespace Zarn::Runtime
