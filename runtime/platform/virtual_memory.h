#pragma once
// Reserving and releasing address space in large aligned regions.
#include <cstddef>

namespace Zarn::Platform {

// Reserves and commits `size` bytes (a multiple of the system page size),
// readable and writable, aligned to `alignment` (a power of two, at least
// the system page size). Returns null when the system refuses.
void* ReserveRegion(std::size_t size, std::size_t alignment) noexcept;

// Gives back a region obtained from ReserveRegion with the same size.
void ReleaseRegion(void* region, std::size_t size) noexcept;

}  // namespace Zarn::Platform
