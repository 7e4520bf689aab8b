#pragma once

#include <cstddef>

namespace base::core {

// Aligned allocation for vector code. The size is rounded up to a multiple of the
// alignment (a power of two). Throws std::bad_alloc when memory is exhausted; the block
// is released with free().
void* alignedMalloc(std::size_t size, std::size_t alignment);

} // namespace base::core
