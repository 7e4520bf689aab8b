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

} // namespace

BoundedConcurrentQueue::BoundedConcurrentQueue(String const& name, std::uint32_t minimumCapacity)
    : mCapacity(capacityFor(minimumCapacity)),
      mMask(mCapacity - 1),
      mReadIndex(0),
      mWriteIndex(0),
      mSlots(new Slot[mCapacity]),
      mName(name),
      mOverflowReported(false)
{
    for (std::uint32_t i = 0; i < mCapacity; ++i) {
        mSlots[i].stamp.store(i, std::memory_order_relaxed);
        mSlots[i].value = 0;
    }
    std::atomic_thread_fence(std::memory_order_release);
}

BoundedConcurrentQueue::~BoundedConcurrentQueue() = default;

void BoundedConcurrentQueue::push(std::uintptr_t value)
{
    std::uint32_t position = mWriteIndex.load(std::memory_order_relaxed);
    Slot* slot;
    for (;;) {
        slot = &mSlots[position & mMask];
        std::uint32_t const stamp = slot->stamp.load(std::memory_order_acquire);
        auto const lag = static_cast<std::int32_t>(stamp - position);
        if (lag == 0) {
            if (mWriteIndex.compare_exchange_weak(position, position + 1, std::memory_order_relaxed))
                break;
        } else if (lag < 0) {
            // The slot still holds the value of the previous lap: full, or a
            // consumer is just taking it.
            if (position - mReadIndex.load(std::memory_order_acquire) >= mCapacity) {
                reportOverflow();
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

bool BoundedConcurrentQueue::tryPop(std::uintptr_t& out)
{
    std::uint32_t position = mReadIndex.load(std::memory_order_relaxed);
    for (;;) {
        Slot* slot = &mSlots[position & mMask];
        std::uint32_t const stamp = slot->stamp.load(std::memory_order_acquire);
        auto const lag = static_cast<std::int32_t>(stamp - (position + 1));
        if (lag == 0) {
            if (mReadIndex.compare_exchange_weak(position, position + 1, std::memory_order_relaxed)) {
                out = slot->value;
                slot->value = 0;
                slot->stamp.store(position + mMask + 1, std::memory_order_release);
                return true;
            }
        } else if (lag < 0) {
            // Empty, or a producer has claimed the slot and not yet written it.
            if (mWriteIndex.load(std::memory_order_acquire) == position)
                return false;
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
        mSlots[position & mMask].stamp.store(position, std::memory_order_relaxed);
        mSlots[position & mMask].value = 0;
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
