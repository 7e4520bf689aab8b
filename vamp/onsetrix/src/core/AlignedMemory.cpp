/*
 * Rounds sizes up because std::aligned_alloc wants a multiple of the alignment, and reports both
 * wrap-around and a failed allocation as std::bad_alloc.
 */
#include "core/AlignedMemory.h"

#include <cstdlib>
#include <new>

namespace base::core {

void* alignedMalloc(std::size_t size, std::size_t alignment)
{
    std::size_t rounded = (size + alignment - 1) & ~(alignment - 1);
    if (rounded < size)
        throw std::bad_alloc();
    if (rounded == 0)
        rounded = alignment;
    void* block = std::aligned_alloc(alignment, rounded);
    if (block == nullptr)
        throw std::bad_alloc();
    return block;
}

} // namespace base::core
