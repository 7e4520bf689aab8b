/*
 * Allocates aligned heap blocks with posix_memalign, turning failure into std::bad_alloc and a
 * zero size into one byte, and releases them.
 */
#include "base/core/AlignedMemory.h"

#include <cstdlib>
#include <new>

namespace base::core {

void* allocateAligned(std::size_t size, std::size_t alignment)
{
    void* memory = nullptr;
    if (posix_memalign(&memory, alignment, size == 0 ? 1 : size) != 0 || memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void freeAligned(void* memory) noexcept
{
    std::free(memory);
}

} // namespace base::core
