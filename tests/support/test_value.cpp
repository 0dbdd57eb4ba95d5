/*
 * Turns host records into TestValue trees and back, and compares and prints those trees. CopyOf
 * reads a record into containers that own their data, so the result stays usable when the record
 * is gone. BuildHostValue goes the other way and allocates each text, blob, name and array from
 * the C heap, which FreeHostValue returns by walking the same tree. Both directions recurse
 * through collections and structures. Borrowed and owned variants of a kind are folded together
 * when values are compared or built, since they differ only in who frees the bytes.
 */
#include "test_value.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace Zarn::TestSupport {

namespace {

// Maps each borrowed kind to its owned twin and leaves the others alone. Equality uses it to
// ignore ownership, and BuildHostValue uses it because what it builds owns its copies.
HostValueKind ContentKind(HostValueKind kind) {
    if (kind == HostValueKind::StringBorrowed) {
        return HostValueKind::StringOwned;
    }
    if (kind == HostValueKind::BlobBorrowed) {
        return HostValueKind::BlobOwned;
    }
    return kind;
}

// The caller owns the result and must release it with std::free, as FreeHostValue does. The extra
// byte holds a terminator for readers that expect a C string; it is not part of the length the
// records state. Zero bytes inside the text survive, because the copy goes by size.
char* CopyBytes(const std::string& bytes) {
    auto* copy = static_cast<char*>(std::malloc(bytes.size() + 1));
    std::memcpy(copy, bytes.data(), bytes.size());
    copy[bytes.size()] = '\0';
    return copy;
}

}  // namespace

TestValue TestValue::Bool(bool value) {
    TestValue v;
    v.kind = HostValueKind::Bool;
    v.boolean = value;
    return v;
}

TestValue TestValue::Signed(std::int64_t value) {
    TestValue v;
    v.kind = HostValueKind::Signed;
    v.signedValue = value;
    return v;
}

TestValue TestValue::Unsigned(std::uint64_t value) {
    TestValue v;
    v.kind = HostValueKind::Unsigned;
    v.unsignedValue = value;
    return v;
}

TestValue TestValue::Float(double value) {
    TestValue v;
    v.kind = HostValueKind::Float;
    v.floatValue = value;
    return v;
}

TestValue TestValue::String(std::string_view text) {
    TestValue v;
    v.kind = HostValueKind::StringOwned;
    v.bytes = std::string(text);
    return v;
}

TestValue TestValue::Blob(std::string_view bytes) {
    TestValue v;
    v.kind = HostValueKind::BlobOwned;
    v.bytes = std::string(bytes);
    return v;
}

TestValue TestValue::Collection(std::vector<TestValue> elements) {
    TestValue v;
    v.kind = HostValueKind::Collection;
    v.elements = std::move(elements);
    return v;
}

TestValue TestValue::Structure(std::vector<std::pair<std::string, TestValue>> members) {
    TestValue v;
    v.kind = HostValueKind::Structure;
    v.members = std::move(members);
    return v;
}

// Keeps the kind exactly as the record states it, so a borrowed string stays marked borrowed
// although its bytes are now copied. A test can therefore still check which ownership was passed.
TestValue TestValue::CopyOf(const HostValue& value) {
    TestValue v;
    v.kind = value.kind;
    const auto& p = value.payload;
    switch (value.kind) {
        case HostValueKind::Bool:
            // Any nonzero value counts as true, not just 1.
            v.boolean = p.boolean != 0;
            break;
        case HostValueKind::Signed:
            v.signedValue = p.signedValue;
            break;
        case HostValueKind::Unsigned:
            v.unsignedValue = p.unsignedValue;
            break;
        case HostValueKind::Float:
            v.floatValue = p.floatValue;
            break;
        case HostValueKind::StringBorrowed:
        case HostValueKind::StringOwned:
            if (p.string.text != nullptr) {
                // The stated length decides, so the text needs no terminator and may contain zero
                // bytes. With a null pointer the length is ignored and the text stays empty.
                v.bytes.assign(p.string.text, p.string.length);
            }
            break;
        case HostValueKind::BlobBorrowed:
        case HostValueKind::BlobOwned:
            if (p.blob.bytes != nullptr) {
                v.bytes.assign(reinterpret_cast<const char*>(p.blob.bytes), p.blob.count);
            }
            break;
        case HostValueKind::Collection:
            // The null test sits in the loop condition, so a null array with a nonzero count
            // yields an empty collection instead of a read through null.
            for (std::uint32_t i = 0; p.collection.elements != nullptr && i < p.collection.count;
                 ++i) {
                v.elements.push_back(CopyOf(p.collection.elements[i]));
            }
            break;
        case HostValueKind::Structure:
            for (std::uint32_t i = 0; p.structure.entries != nullptr && i < p.structure.count;
                 ++i) {
                const auto& entry = p.structure.entries[i];
                // A null name is stored as an empty string, because constructing a std::string
                // from a null pointer is undefined.
                v.members.emplace_back(entry.name == nullptr ? "" : entry.name,
                                       CopyOf(entry.value));
            }
            break;
        default:
            break;
    }
    return v;
}

const TestValue& TestValue::operator[](std::string_view name) const {
    // Static, so the reference returned for a missing name stays valid. It also lets lookups be
    // chained: value["a"]["b"] gives an empty value when "a" is missing. A missing member and one
    // that is present but empty look the same here; Has tells them apart.
    static const TestValue kEmpty;
    for (const auto& [memberName, value] : members) {
        if (memberName == name) {
            return value;
        }
    }
    return kEmpty;
}

bool TestValue::Has(std::string_view name) const {
    for (const auto& member : members) {
        if (member.first == name) {
            return true;
        }
    }
    return false;
}

// Renders recursively; a structure with n = Unsigned(5) and ok = Bool(true) gives {"n": 5u, "ok":
// true}. Texts are written raw, without escaping quotes or control characters, so the output is
// for reading and not for parsing.
std::string TestValue::ToString() const {
    std::ostringstream out;
    switch (kind) {
        case HostValueKind::Empty:
            out << "<empty>";
            break;
        case HostValueKind::Bool:
            out << (boolean ? "true" : "false");
            break;
        case HostValueKind::Signed:
            out << signedValue;
            break;
        case HostValueKind::Unsigned:
            // The suffix separates Unsigned(5) from Signed(5), which compare unequal and would
            // otherwise print alike in a failure message.
            out << unsignedValue << 'u';
            break;
        case HostValueKind::Float:
            // Default stream formatting: six significant digits, and 2.0 prints as 2. Two floats
            // that compare unequal can therefore look the same.
            out << floatValue;
            break;
        case HostValueKind::StringBorrowed:
        case HostValueKind::StringOwned:
            out << '"' << bytes << '"';
            break;
        case HostValueKind::BlobBorrowed:
        case HostValueKind::BlobOwned:
            out << "<blob " << bytes.size() << " bytes>";
            break;
        case HostValueKind::Collection: {
            out << '[';
            const char* separator = "";
            for (const auto& element : elements) {
                out << separator << element.ToString();
                separator = ", ";
            }
            out << ']';
            break;
        }
        case HostValueKind::Structure: {
            out << '{';
            const char* separator = "";
            for (const auto& [name, value] : members) {
                out << separator << '"' << name << "\": " << value.ToString();
                separator = ", ";
            }
            out << '}';
            break;
        }
        default:
            out << "<kind " << static_cast<int>(kind) << '>';
            break;
    }
    return out.str();
}

bool operator==(const TestValue& a, const TestValue& b) {
    // Once the folded kinds agree, switching on a.kind alone is enough. A borrowed and an owned
    // "x" pass this test, while a string "x" and a blob "x" do not.
    if (ContentKind(a.kind) != ContentKind(b.kind)) {
        return false;
    }
    switch (a.kind) {
        case HostValueKind::Bool:
            return a.boolean == b.boolean;
        case HostValueKind::Signed:
            return a.signedValue == b.signedValue;
        case HostValueKind::Unsigned:
            return a.unsignedValue == b.unsignedValue;
        case HostValueKind::Float:
            return a.floatValue == b.floatValue;
        case HostValueKind::Collection:
            return a.elements == b.elements;
        case HostValueKind::Structure:
            // Vector comparison, so the order of members counts: the same names and values in
            // another order are unequal.
            return a.members == b.members;
        default:
            // Strings and blobs of either ownership end here, and so do empty and unknown kinds,
            // whose bytes CopyOf leaves empty.
            return a.bytes == b.bytes;
    }
}

HostValue BuildHostValue(const TestValue& value) {
    HostValue out{};
    // The folded kind has to match the copies made below. If a borrowed kind were kept,
    // FreeHostValue would skip the text and leak it.
    out.kind = ContentKind(value.kind);
    auto& p = out.payload;
    switch (value.kind) {
        case HostValueKind::Bool:
            p.boolean = value.boolean ? 1 : 0;
            break;
        case HostValueKind::Signed:
            p.signedValue = value.signedValue;
            break;
        case HostValueKind::Unsigned:
            p.unsignedValue = value.unsignedValue;
            break;
        case HostValueKind::Float:
            p.floatValue = value.floatValue;
            break;
        case HostValueKind::StringBorrowed:
        case HostValueKind::StringOwned:
            p.string.text = CopyBytes(value.bytes);
            // The length leaves out the terminator: "EU" occupies three bytes and is stated as 2.
            p.string.length = static_cast<std::uint32_t>(value.bytes.size());
            break;
        case HostValueKind::BlobBorrowed:
        case HostValueKind::BlobOwned:
            p.blob.bytes = reinterpret_cast<const std::uint8_t*>(CopyBytes(value.bytes));
            p.blob.count = static_cast<std::uint32_t>(value.bytes.size());
            break;
        case HostValueKind::Collection: {
            const auto count = value.elements.size();
            // One spare zeroed slot keeps the request above zero bytes, since calloc may return
            // null for a size of zero. The spare slot is not included in the stated count.
            auto* elements = static_cast<HostValue*>(std::calloc(count + 1, sizeof(HostValue)));
            for (std::size_t i = 0; i < count; ++i) {
                elements[i] = BuildHostValue(value.elements[i]);
            }
            p.collection.elements = elements;
            p.collection.count = static_cast<std::uint32_t>(count);
            break;
        }
        case HostValueKind::Structure: {
            using Runtime::HostStructEntry;
            const auto count = value.members.size();
            auto* entries =
                static_cast<HostStructEntry*>(std::calloc(count + 1, sizeof(HostStructEntry)));
            for (std::size_t i = 0; i < count; ++i) {
                entries[i].name = CopyBytes(value.members[i].first);
                entries[i].value = BuildHostValue(value.members[i].second);
                // Tells FreeHostValue that the name was allocated for this entry and must be freed
                // with it.
                entries[i].ownsName = 1;
            }
            p.structure.entries = entries;
            p.structure.count = static_cast<std::uint32_t>(count);
            break;
        }
        default:
            break;
    }
    return out;
}

// Meant for records from BuildHostValue, as it frees with std::free. Borrowed strings and blobs
// fall to the default case and their bytes are left alone.
void FreeHostValue(HostValue& value) {
    auto& p = value.payload;
    switch (value.kind) {
        case HostValueKind::StringOwned:
            std::free(const_cast<char*>(p.string.text));
            break;
        case HostValueKind::BlobOwned:
            std::free(const_cast<std::uint8_t*>(p.blob.bytes));
            break;
        case HostValueKind::Collection:
            // The elements go first, because their pointers are stored in the array that is freed
            // after the loop.
            for (std::uint32_t i = 0; i < p.collection.count; ++i) {
                FreeHostValue(p.collection.elements[i]);
            }
            std::free(p.collection.elements);
            break;
        case HostValueKind::Structure:
            for (std::uint32_t i = 0; i < p.structure.count; ++i) {
                auto& entry = p.structure.entries[i];
                if (entry.ownsName != 0) {
                    std::free(const_cast<char*>(entry.name));
                }
                FreeHostValue(entry.value);
            }
            std::free(p.structure.entries);
            break;
        default:
            break;
    }
    // Clears the kind and pointers so that the record no longer refers to freed memory.
    value = HostValue{};
}

}  // namespace Zarn::TestSupport
