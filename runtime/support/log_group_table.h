#pragma once
// The names of the 64 log groups. Bits 0..7 are fixed (DBG GEN XTR PRF MEM
// DSK NET TST); the others read "???" until a name is registered for them.
#include <array>
#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>

#include "runtime/platform/lock.h"
#include "runtime/support/log_level.h"

namespace Zarn::Runtime {

class LogGroupTable {
public:
    static constexpr std::size_t kCapacity = 64;

    LogGroupTable();

    // The process-wide table; "LOC" is registered in it before first use.
    static LogGroupTable& Process();

    // Compares the first three characters of `name` with the groups in use
    // and returns the matching mask, else gives the name the next free bit.
    // Returns 0 (no group) for an empty name and when all 64 bits are taken.
    LogGroupMask Register(std::string_view name);

    // Name of bit `bit` ("???" when unnamed or out of range).
    std::string_view Name(std::size_t bit) const;
    std::size_t Used() const { return used_.load(std::memory_order_acquire); }

    // Names of the groups in `mask`, lowest bit first, separated by ";".
    std::size_t Describe(LogGroupMask mask, char* buffer, std::size_t capacity) const;
    std::string Describe(LogGroupMask mask) const;

private:
    std::array<std::array<char, 4>, kCapacity> names_;
    std::atomic<std::size_t> used_;
    Platform::Mutex registerLock_;
};

}  // namespace Zarn::Runtime
