#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace base::core {

class ConcurrentFixedSizeAllocator;

// A size-class allocation table: twelve classes of 8 << k bytes (8 to 16384).
// A reserved class is served from its lock-free pool; other classes and larger
// sizes come from the general heap. allocate and release may run on any thread;
// reserve is meant for start-up, before the class is in use.
class SizeClassAllocator {
public:
    static constexpr int kClassCount = 12;
    static constexpr std::size_t kLargestClassSize = std::size_t(8) << (kClassCount - 1);

    // `name` (not copied) is given to every pool of the table; null for none.
    explicit constexpr SizeClassAllocator(char const* name = nullptr) : mName(name), mClasses{} {}
    // Destroys the pools, largest class first; a pool with elements still in
    // use is kept instead, so that their later release stays safe.
    ~SizeClassAllocator();
    SizeClassAllocator(SizeClassAllocator const&) = delete;
    SizeClassAllocator& operator=(SizeClassAllocator const&) = delete;

    // Never null; std::bad_alloc when the heap fails.
    void* allocate(std::size_t size);
    // `size` must be the size given to allocate, so that the same class is found.
    void release(void* pointer, std::size_t size) noexcept;
    // Creates a pool of `count` elements for the class of `elementSize` (a class
    // size) and replaces any pool the class had (given up as the destructor does).
    void reserve(std::uint32_t elementSize, std::uint32_t count);

    void setName(char const* name) { mName = name; }
    char const* getName() const { return mName; }
    // The pool of a class, null when the class is not reserved.
    ConcurrentFixedSizeAllocator* getPool(int sizeClass) const
    {
        return mClasses[sizeClass].load(std::memory_order_acquire);
    }

    // The smallest k with 8 << k >= size, or -1 above 16384.
    static int getSizeClass(std::size_t size)
    {
        if (size > kLargestClassSize)
            return -1;
        int low = 0;
        int high = kClassCount - 1;
        while (low < high) {
            int const middle = (low + high) / 2;
            if ((std::size_t(8) << middle) >= size)
                high = middle;
            else
                low = middle + 1;
        }
        return low;
    }

private:
    char const* mName;
    std::atomic<ConcurrentFixedSizeAllocator*> mClasses[kClassCount];
};

} // namespace base::core
