#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include "base/core/String.h"

namespace base::core {

// A fixed-capacity, lock-free, multi-producer multi-consumer FIFO ring of
// non-zero pointer-sized values. Any number of threads may push and pop at
// once; neither operation allocates or locks. It carries the pools' free
// lists, the host's main-thread action ring and the thread pool's tasks.
class BoundedConcurrentQueue {
public:
    // Capacity: the larger of 1024 and the smallest power of two not below
    // minimumCapacity. std::bad_alloc when the slots cannot be had.
    // With spreadSlots, consecutive positions use slots on different cache
    // lines: good when many threads push and pop at once, wasteful when one
    // thread mostly has the queue to itself (the pools' stripes).
    BoundedConcurrentQueue(String const& name, std::uint32_t minimumCapacity, bool spreadSlots = true);
    ~BoundedConcurrentQueue();
    BoundedConcurrentQueue(BoundedConcurrentQueue const&) = delete;
    BoundedConcurrentQueue& operator=(BoundedConcurrentQueue const&) = delete;

    // Appends a non-zero value. When the queue is full it logs the overflow
    // once in the queue's life and yields until a slot is free.
    void push(std::uintptr_t value);
    // Takes the oldest value; false at once when the queue is empty. May spin
    // briefly for a value whose producer has claimed its slot but not yet
    // written it.
    bool tryPop(std::uintptr_t& out);
    // As tryPop, but also false when the oldest slot is claimed and not yet
    // written, so the caller never waits on a preempted producer.
    bool tryPopWithoutWaiting(std::uintptr_t& out);

    template <typename T>
    void pushPointer(T* pointer) { push(reinterpret_cast<std::uintptr_t>(pointer)); }
    template <typename T>
    bool tryPopPointer(T*& out)
    {
        std::uintptr_t value;
        if (!tryPop(value))
            return false;
        out = reinterpret_cast<T*>(value);
        return true;
    }

    std::uint32_t getCapacity() const { return mCapacity; }
    // Values pushed and not yet taken (a snapshot; exact when the queue is quiet).
    // Positions are claimed before they are used, so while threads are busy
    // either index can be briefly ahead: the count is kept within 0..capacity.
    std::uint32_t getSize() const
    {
        auto const size = static_cast<std::int32_t>(mWriteIndex.load(std::memory_order_acquire) -
                                                    mReadIndex.load(std::memory_order_acquire));
        return size <= 0 ? 0 : std::min(static_cast<std::uint32_t>(size), mCapacity);
    }
    String const& getName() const { return mName; }
    bool hasReportedOverflow() const { return mOverflowReported.load(); }

    // Test hook: moves both free-running indices of an empty, quiet queue to
    // `index`, so that wrapping at 2^32 can be exercised quickly.
    void resetIndicesForTesting(std::uint32_t index);

private:
    // A slot carries its value and a lap stamp. The stamp tells producers and
    // consumers whose turn the slot is, so a slow consumer can never read a
    // value of an earlier lap, nor a producer overwrite a value not yet taken.
    struct Slot {
        std::atomic<std::uint32_t> stamp;
        std::atomic<std::uintptr_t> value; // 0 when empty
    };

    bool take(std::uintptr_t& out, bool waitForClaimedSlot);
    void reportOverflow();
    // Consecutive positions go to slots on different cache lines, so that
    // neighbouring producers and consumers do not fight over one line.
    Slot& slotAt(std::uint32_t position) const
    {
        std::uint32_t const index = position & mMask;
        if (!mSpreadSlots)
            return mSlots[index];
        return mSlots[((index & kSpreadMask) << mSpreadShift) | (index >> kSpreadBits)];
    }
    static constexpr std::uint32_t kSpreadBits = 2; // four 16-byte slots share a line
    static constexpr std::uint32_t kSpreadMask = (1u << kSpreadBits) - 1;

    std::uint32_t mCapacity; // a power of two, at least 1024
    std::uint32_t mMask;     // capacity - 1
    std::uint32_t mSpreadShift; // log2(capacity) - kSpreadBits
    bool mSpreadSlots;
    alignas(64) std::atomic<std::uint32_t> mReadIndex;  // positions claimed by consumers, free-running
    alignas(64) std::atomic<std::uint32_t> mWriteIndex; // positions claimed by producers, free-running
    alignas(64) std::unique_ptr<Slot[]> mSlots;
    String mName; // named in the overflow message
    std::atomic<bool> mOverflowReported;
};

} // namespace base::core
