#pragma once
// The test host's own picture of a HostValue tree: a deep copy that outlives
// the record it came from, and the source of the records the host hands to
// the plug-in. Deliberately independent of the runtime's Value so that the
// end-to-end tests check the plug-in against a second reading of the format.
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/abi/host_value.h"

namespace Zarn::TestSupport {

using Runtime::HostValue;
using Runtime::HostValueKind;

struct TestValue {
    HostValueKind kind = HostValueKind::Empty;
    bool boolean = false;
    std::int64_t signedValue = 0;
    std::uint64_t unsignedValue = 0;
    double floatValue = 0.0;
    std::string bytes;  // text of a string, bytes of a blob
    std::vector<TestValue> elements;
    std::vector<std::pair<std::string, TestValue>> members;

    static TestValue Bool(bool value);
    static TestValue Signed(std::int64_t value);
    static TestValue Unsigned(std::uint64_t value);
    static TestValue Float(double value);
    static TestValue String(std::string_view text);
    static TestValue Blob(std::string_view bytes);
    static TestValue Collection(std::vector<TestValue> elements);
    static TestValue Structure(std::vector<std::pair<std::string, TestValue>> members);

    // Deep copy of a record; kinds outside 0..10 are kept with no payload.
    static TestValue CopyOf(const HostValue& value);

    bool IsEmpty() const { return kind == HostValueKind::Empty; }
    bool IsString() const {
        return kind == HostValueKind::StringOwned || kind == HostValueKind::StringBorrowed;
    }
    // The first member of that name, or a shared empty value.
    const TestValue& operator[](std::string_view name) const;
    bool Has(std::string_view name) const;
    // A readable rendering for failure messages, JSON-like.
    std::string ToString() const;

    // Kinds 5 and 6 (and 7 and 8) compare equal: ownership is not content.
    friend bool operator==(const TestValue& a, const TestValue& b);
};

// Test failures show the rendering instead of the object's bytes.
inline void PrintTo(const TestValue& value, std::ostream* os) {
    *os << value.ToString();
}

// A record built from a TestValue with the host's own memory: texts as kind
// 6, blobs as kind 8, names owned. FreeHostValue gives it all back.
HostValue BuildHostValue(const TestValue& value);
void FreeHostValue(HostValue& value);

}  // namespace Zarn::TestSupport
