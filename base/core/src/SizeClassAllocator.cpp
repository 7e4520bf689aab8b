/*
 * Serves small requests from per-class pools and the rest from the heap. reserve() installs a pool
 * for a size class, and allocate() and release() both derive the class from the size, so the size
 * passed to release() must fall in the same class as the one allocated.
 */
#include "base/core/SizeClassAllocator.h"

#include <cstdlib>
#include <new>

#include "base/core/ConcurrentFixedSizeAllocator.h"

namespace base::core {

SizeClassAllocator::~SizeClassAllocator()
{
    for (int sizeClass = kClassCount - 1; sizeClass >= 0; --sizeClass)
        ConcurrentFixedSizeAllocator::retire(mClasses[sizeClass].exchange(nullptr));
}

void* SizeClassAllocator::allocate(std::size_t size)
{
    int const sizeClass = getSizeClass(size);
    if (sizeClass >= 0) {
        if (ConcurrentFixedSizeAllocator* pool = getPool(sizeClass))
            return pool->allocate();
    }
    // Asking for at least one byte means that a null result is a real failure, even for size 0.
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr)
        throw std::bad_alloc();
    return memory;
}

void SizeClassAllocator::release(void* pointer, std::size_t size) noexcept
{
    if (pointer == nullptr)
        return;
    int const sizeClass = getSizeClass(size);
    if (sizeClass >= 0) {
        if (ConcurrentFixedSizeAllocator* pool = getPool(sizeClass)) {
            // This covers memory taken from the heap before reserve() installed the pool.
            pool->free(pointer); // memory that no block holds goes to the heap
            return;
        }
    }
    std::free(pointer);
}

void SizeClassAllocator::reserve(std::uint32_t elementSize, std::uint32_t count)
{
    int const sizeClass = getSizeClass(elementSize);
    if (sizeClass < 0)
        return;
    // The class size, so that every request of the class fits an element.
    auto* pool = new ConcurrentFixedSizeAllocator(mName, std::uint32_t(8) << sizeClass, count, false);
    // Class 3, for example, has elements of 8 << 3 = 64 bytes. The exchange publishes the finished
    // pool and yields the old one in one step.
    ConcurrentFixedSizeAllocator::retire(mClasses[sizeClass].exchange(pool, std::memory_order_acq_rel));
}

} // namespace base::core
