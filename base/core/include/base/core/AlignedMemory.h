#pragma once

#include <cstddef>

namespace base::core {

// Memory aligned to `alignment` (a power of two and a multiple of the pointer
// size) from posix_memalign; std::bad_alloc when it cannot be had.
void* allocateAligned(std::size_t size, std::size_t alignment);
void freeAligned(void* memory) noexcept;

} // namespace base::core
