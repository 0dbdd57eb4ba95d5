#pragma once
// Conversion between a Value tree and the HostValue records exchanged with
// the host, and release of what a conversion to the host allocated. All
// three walk trees of any depth without recursion.
#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/abi/host_response.h"
#include "runtime/abi/host_value.h"
#include "runtime/binding/type_id.h"
#include "runtime/binding/value.h"

namespace Zarn::Runtime {

// What the conversion to the host needs from a type registry: the name of an
// enumerator, or null when the type or the value is not registered.
class EnumNameLookup {
public:
    virtual ~EnumNameLookup() = default;
    virtual const char* EnumeratorName(const TypeId& type, std::int32_t value) const noexcept = 0;
};

// Overwrites `out` (without releasing it) with an owned copy of `value`;
// release it with ReleaseHostValue or hand it to the host with an operation
// that does. Enums become their enumerator's name when `lookup` knows it,
// else their number as kind signed. Cannot fail.
void ToHostValue(const Value& value, HostValue& out, const EnumNameLookup* lookup = nullptr);

// Rebuilds `source` in `target` (cleared first). The only failure is a kind
// outside 0..10: then `record`, when given, gets its value released, a copy
// of the message and its failure flag, `message` receives the message, and
// whatever was converted before the failing node stays in `target`. `name`
// names the target in the message.
[[nodiscard]] bool FromHostValue(const HostValue& source, Value& target, std::string_view name,
                                 HostValueErrorRecord* record = nullptr,
                                 std::string* message = nullptr);

// Frees everything `value` owns and zeroes all its bytes.
void ReleaseHostValue(HostValue& value) noexcept;

// A HostValue the plug-in builds for a call into the host, released on
// every way out of the scope: ToHostValue may run out of memory half-way,
// and the call may throw after it.
class OwnedHostValue {
public:
    OwnedHostValue() noexcept = default;
    ~OwnedHostValue() { ReleaseHostValue(value_); }
    OwnedHostValue(const OwnedHostValue&) = delete;
    OwnedHostValue& operator=(const OwnedHostValue&) = delete;

    HostValue& Get() noexcept { return value_; }

private:
    HostValue value_{};
};

}  // namespace Zarn::Runtime
