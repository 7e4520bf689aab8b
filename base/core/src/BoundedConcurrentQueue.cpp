#include "base/core/BoundedConcurrentQueue.h"

#include <sched.h>

#include "base/core/StringBuilder.h"
#include "base/core/Log.h"

namespace base::core {

namespace {

std::uint32_t capacityFor(std::uint32_t minimumCapacity)
{
    std::uint32_t capacity = 1024;
    while (capacity < minimumCapacity && capacity < (1u << 31))
        capacity <<= 1;
    return capacity;
}

inline void spinPause()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// After a lost compare-and-swap: waiting a little, longer each time, lets the
// winner's cache line settle instead of every contender bouncing it again.
class Backoff {
public:
    void operator()()
    {
        for (std::uint32_t i = 0; i < mSpins; ++i)
            spinPause();
        if (mSpins < 64)
            mSpins <<= 1;
    }

private:
    std::uint32_t mSpins = 1;
};

} // namespace

BoundedConcurrentQueue::BoundedConcurrentQueue(String const& name, std::uint32_t minimumCapacity, bool spreadSlots)
    : mCapacity(capacityFor(minimumCapacity)),
      mMask(mCapacity - 1),
      mSpreadShift(std::uint32_t(__builtin_ctz(mCapacity)) - kSpreadBits),
      mSpreadSlots(spreadSlots),
      mReadIndex(0),
      mWriteIndex(0),
      mSlots(new Slot[mCapacity]),
      mName(name),
      mOverflowReported(false)
{
    for (std::uint32_t i = 0; i < mCapacity; ++i) {
        slotAt(i).stamp.store(i, std::memory_order_relaxed);
        slotAt(i).value = 0;
    }
    std::atomic_thread_fence(std::memory_order_release);
}

BoundedConcurrentQueue::~BoundedConcurrentQueue() = default;

void BoundedConcurrentQueue::push(std::uintptr_t value)
{
    std::uint32_t position = mWriteIndex.load(std::memory_order_relaxed);
    Slot* slot;
    Backoff backoff;
    std::uint32_t waits = 0;
    for (;;) {
        slot = &slotAt(position);
        std::uint32_t const stamp = slot->stamp.load(std::memory_order_acquire);
        auto const lag = static_cast<std::int32_t>(stamp - position);
        if (lag == 0) {
            if (mWriteIndex.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
            backoff();
        } else if (lag < 0) {
            // The slot still holds the value of the previous lap: full, or a
            // consumer is just taking it (and may have been preempted).
            if (position - mReadIndex.load(std::memory_order_acquire) >= mCapacity) {
                reportOverflow();
                sched_yield();
            } else if (++waits > 64) {
                sched_yield();
            } else {
                spinPause();
            }
            position = mWriteIndex.load(std::memory_order_relaxed);
        } else {
            position = mWriteIndex.load(std::memory_order_relaxed);
        }
    }
    slot->value = value;
    slot->stamp.store(position + 1, std::memory_order_release);
}

bool BoundedConcurrentQueue::tryPopWithoutWaiting(std::uintptr_t& out)
{
    return take(out, false);
}

bool BoundedConcurrentQueue::tryPop(std::uintptr_t& out)
{
    return take(out, true);
}

bool BoundedConcurrentQueue::take(std::uintptr_t& out, bool waitForClaimedSlot)
{
    std::uint32_t position = mReadIndex.load(std::memory_order_relaxed);
    Backoff backoff;
    std::uint32_t waits = 0;
    for (;;) {
        Slot* slot = &slotAt(position);
        std::uint32_t const stamp = slot->stamp.load(std::memory_order_acquire);
        auto const lag = static_cast<std::int32_t>(stamp - (position + 1));
        if (lag == 0) {
            if (mReadIndex.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                out = slot->value;
                slot->value = 0;
                slot->stamp.store(position + mMask + 1, std::memory_order_release);
                return true;
            }
            backoff();
        } else if (lag < 0) {
            // Empty, or a producer has claimed the slot and not yet written it.
            if (!waitForClaimedSlot || mWriteIndex.load(std::memory_order_acquire) == position)
                return false;
            // The producer may have been preempted: after a short spin, let it run.
            if (++waits > 64)
                sched_yield();
            else
                spinPause();
            position = mReadIndex.load(std::memory_order_relaxed);
        } else {
            position = mReadIndex.load(std::memory_order_relaxed);
        }
    }
}

void BoundedConcurrentQueue::resetIndicesForTesting(std::uint32_t index)
{
    for (std::uint32_t i = 0; i < mCapacity; ++i) {
        std::uint32_t const position = index + i;
        slotAt(position).stamp.store(position, std::memory_order_relaxed);
        slotAt(position).value = 0;
    }
    mReadIndex.store(index);
    mWriteIndex.store(index);
}

void BoundedConcurrentQueue::reportOverflow()
{
    if (mOverflowReported.exchange(true))
        return;
    StringBuilder text;
    text.append("Queue ").append(mName).append(" overflow (capacity = ").append(mCapacity).append(")");
    logError(text.toString());
}

} // namespace base::core
