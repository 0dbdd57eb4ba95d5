/*
 * Maps log group names to mask bits and turns masks back into text. Slots are only appended:
 * Register fills one under the lock, then publishes it by raising used_, so Name and Describe read
 * without locking. A bit that has been handed out keeps its name for the table's life.
 */
#include "runtime/support/log_group_table.h"

#include <cstring>

namespace Zarn::Runtime {
namespace {

constexpr const char* kFixedNames[] = {"DBG", "GEN", "XTR", "PRF", "MEM", "DSK", "NET", "TST"};
constexpr std::size_t kFixedCount = sizeof kFixedNames / sizeof kFixedNames[0];

}  // namespace

LogGroupTable::LogGroupTable() : used_(kFixedCount) {
    for (auto& name : names_) {
        std::memcpy(name.data(), "???", 4);
    }
    for (std::size_t bit = 0; bit < kFixedCount; ++bit) {
        std::memcpy(names_[bit].data(), kFixedNames[bit], 4);
    }
}

LogGroupTable& LogGroupTable::Process() {
    // Never destroyed: messages may still be written during static destruction.
    static LogGroupTable* table = [] {
        auto* created = new LogGroupTable();
        created->Register("LOC");
        return created;
    }();
    return *table;
}

LogGroupMask LogGroupTable::Register(std::string_view name) {
    if (name.empty()) {
        return 0;
    }
    // Only three characters count, so "NETWORK" finds the fixed group NET at bit 6 and returns
    // mask 64.
    const std::string_view key = name.substr(0, 3);
    Platform::LockGuard<Platform::Mutex> guard(registerLock_);
    const std::size_t used = used_.load(std::memory_order_relaxed);
    for (std::size_t bit = 0; bit < used; ++bit) {
        if (key == std::string_view(names_[bit].data())) {
            return 1ULL << bit;
        }
    }
    if (used >= kCapacity) {
        // The table is full: the name gets no group rather than a slot
        // outside the table or another group's bit.
        return 0;
    }
    // Zeroing all four bytes keeps names shorter than three characters terminated.
    std::memset(names_[used].data(), 0, 4);
    std::memcpy(names_[used].data(), key.data(), key.size());
    // Pairs with the acquire load in Used(): a reader that sees the new count also sees the
    // finished name, so this store must come last.
    used_.store(used + 1, std::memory_order_release);
    return 1ULL << used;
}

std::string_view LogGroupTable::Name(std::size_t bit) const {
    if (bit >= Used()) {
        return "???";
    }
    return std::string_view(names_[bit].data());
}

std::size_t LogGroupTable::Describe(LogGroupMask mask, char* buffer, std::size_t capacity) const {
    if (buffer == nullptr || capacity == 0) {
        return 0;
    }
    std::size_t length = 0;
    for (std::size_t bit = 0; bit < kCapacity && mask != 0; ++bit) {
        if ((mask & (1ULL << bit)) == 0) {
            continue;
        }
        mask &= ~(1ULL << bit);
        const std::string_view name = Name(bit);
        const bool first = length == 0;
        const std::size_t needed = name.size() + (first ? 0 : 1);
        // One byte stays reserved for the terminator, and a name that does not fit is dropped
        // whole: capacity 8 holds "DBG;GEN" and nothing more.
        if (length + needed > capacity - 1) {
            break;
        }
        if (!first) {
            buffer[length++] = ';';
        }
        std::memcpy(buffer + length, name.data(), name.size());
        length += name.size();
    }
    buffer[length] = '\0';
    return length;
}

std::string LogGroupTable::Describe(LogGroupMask mask) const {
    // Enough for every bit: 64 names of three characters, 63 separators and the terminator take
    // 256 bytes.
    char buffer[64 * 4 + 1];
    return std::string(buffer, Describe(mask, buffer, sizeof buffer));
}

}  // namespace Zarn::Runtime
