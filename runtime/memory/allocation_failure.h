#pragma once
// A switch for tests that makes the plug-in's allocation functions fail:
// the n-th allocation from the moment it is armed fails, either once or
// from then on. Allocate, reallocate (of a block), duplicate text and each
// page the value arenas' page pool hands out are allocation points; frees
// never fail. Off unless a test arms it, and then it costs one atomic load
// per allocation.
//
//   ArmAllocationFailure(3, AllocationFailure::Once);
//   ... the third allocation from here returns null ...
//   const std::uint64_t failed = DisarmAllocationFailure();  // 1 if reached
#include <cstdint>

namespace Zarn::Runtime {

enum class AllocationFailure : std::uint8_t { Once, FromThenOn };

void ArmAllocationFailure(std::uint64_t n, AllocationFailure mode) noexcept;
// Stops failing; the number of allocations it made fail since armed.
std::uint64_t DisarmAllocationFailure() noexcept;
// How many of those the allocation counters saw: a failed allocation counts
// as one allocation without bytes, a page of the pool is not counted.
std::uint64_t CountedAllocationFailures() noexcept;

// Called by every allocation point: true when this allocation must fail.
// `counted`: the point is one of the counting allocation functions.
bool AllocationMustFail(bool counted = true) noexcept;

}  // namespace Zarn::Runtime
