#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/core/BoundedConcurrentQueue.h"

namespace base::core {

// A lock-free pool of fixed-size elements. Each object is one block of the
// pool; the first block is the pool itself and the "MemExpander" thread links
// larger blocks behind the newest one before it runs dry. A block's free
// elements sit in a few bounded rings (stripes); each thread allocates from and
// releases to its own stripe first, so threads rarely contend for one ring.
// Every stripe can hold all of the block's elements, so none ever overflows.
// In front of the rings each thread keeps a small cache of the pool's elements
// (last in, first out), so most allocations and releases touch no shared memory
// at all; the cache is refilled from and spilled to the rings in batches and
// given back when the thread ends. allocate() and free() may run on any number
// of threads at once, real-time threads included: they take no lock and fall
// back to the general heap when every block is exhausted.
class ConcurrentFixedSizeAllocator {
public:
    // `name` is not copied. With `defer`, the block gets its memory at the first
    // allocate() instead of now (so a pool built during static initialisation
    // starts no thread); until then, and while another thread is giving it its
    // memory, requests are served from the general heap.
    ConcurrentFixedSizeAllocator(char const* name, std::uint32_t elementSize, std::uint32_t elementCount, bool defer);
    // Destroys the whole chain behind this block as well.
    ~ConcurrentFixedSizeAllocator();
    ConcurrentFixedSizeAllocator(ConcurrentFixedSizeAllocator const&) = delete;
    ConcurrentFixedSizeAllocator& operator=(ConcurrentFixedSizeAllocator const&) = delete;

    // Never null; std::bad_alloc when the heap fails.
    void* allocate();
    // Returns an element to the block that holds it, other memory to the heap.
    void free(void* pointer) noexcept;
    // True when some block of this chain holds the pointer.
    bool owns(void const* pointer) const noexcept;

    // Ends a pool that its owner gives up: destroyed when every element of its
    // chain is free, else kept (reachable, never freed) so that elements still
    // in use can be released into it later, as happens when static objects
    // holding them are destroyed after the table at process exit.
    static void retire(ConcurrentFixedSizeAllocator* pool);

    // Links a new block behind this one (as large as this one for the first
    // block, twice as large after that) and returns it. Run by the expander
    // with its registry locked.
    ConcurrentFixedSizeAllocator* expand();

    char const* getName() const { return mName; }
    std::uint32_t getElementSize() const { return mElementSize; }
    std::uint32_t getElementCount() const { return mElementCount; }
    // Elements in the rings; those in threads' caches are not counted.
    std::uint32_t getFreeCount() const;
    // Gives the calling thread's cached elements of every pool back to their rings.
    static void flushThreadCache();

    // The expander's fork handlers keep the list of live blocks consistent
    // across fork; its registry lock is always taken first.
    static void lockForFork();
    static void unlockAfterForkInParent();
    static void resetAfterForkInChild();
    static constexpr std::uint32_t kStripeCount = 4;
    ConcurrentFixedSizeAllocator* getPrevious() const { return mPrevious; }
    ConcurrentFixedSizeAllocator* getNext() const { return mNext.load(std::memory_order_acquire); }
    bool hasMemory() const { return mBegin.load(std::memory_order_acquire) != nullptr; }

private:
    enum class BlockState : std::uint8_t {
        Deferred = 0,  // no memory yet
        Allocating = 1, // one thread is getting it
        Ready = 2,     // memory allocated and every element in the ring
    };

    friend struct ThreadPoolCache;

    void allocateBlock();
    ConcurrentFixedSizeAllocator const* findBlock(void const* pointer) const noexcept;
    void returnToRing(void* element) noexcept;
    bool popFree(std::uint32_t home, std::uintptr_t& element);
    void allocateDeferredBlock();
    bool containsInBlock(void const* pointer) const noexcept
    {
        auto const* bytes = static_cast<std::uint8_t const*>(pointer);
        return bytes >= mBegin.load(std::memory_order_acquire) && bytes < mEnd.load(std::memory_order_acquire);
    }

    char const* mName;             // the pool's name, not copied
    std::uint32_t mElementSize;    // bytes per element
    std::uint32_t mElementCount;   // elements in this block
    bool mDefer;
    std::unique_ptr<BoundedConcurrentQueue> mFreeRings[kStripeCount]; // addresses of this block's free elements
    std::atomic<std::uint8_t*> mBegin; // [begin, end): the block's elements
    std::atomic<std::uint8_t*> mEnd;
    ConcurrentFixedSizeAllocator* mPrevious;            // null for the first block
    std::atomic<ConcurrentFixedSizeAllocator*> mNext;   // null at the end of the chain
    std::atomic<BlockState> mState;
    std::uint64_t mSerial;        // tells a pool from a later one at the same address
    std::uint32_t mCacheCapacity; // elements a thread may keep of this pool
};

} // namespace base::core
