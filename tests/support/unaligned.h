#pragma once
// Host records are packed, so their fields may sit at any address. Test
// macros take their operands by reference, which must not bind to such a
// field: Copy(record.field) hands over an aligned copy instead.
namespace Zarn::TestSupport {

template <typename T>
constexpr T Copy(T value) {
    return value;
}

}  // namespace Zarn::TestSupport
