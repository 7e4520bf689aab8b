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

// Positions are handed out with fetch_add on both sides, so contention costs
// one atomic add per operation instead of a compare-and-swap that every loser
// retries. A slot's stamp says whose turn it is, relative to a position p:
//   p            empty, waiting for the producer of p
//   p + 1        holds the value of p, waiting for its consumer
//   p + capacity empty again (taken, or skipped), waiting for the next lap
// A consumer that finds no producer behind its position skips the slot; the
// producer that arrives later sees the stamp ahead of it and takes another
// position. Values stay in the order of the positions their producers kept.
void BoundedConcurrentQueue::push(std::uintptr_t value)
{
    std::uint32_t waits = 0;
    for (;;) {
        std::uint32_t const position = mWriteIndex.fetch_add(1, std::memory_order_relaxed);
        Slot& slot = slotAt(position);
        std::int32_t lag;
        while ((lag = static_cast<std::int32_t>(slot.stamp.load(std::memory_order_acquire) - position)) < 0) {
            // The previous lap's value is still there: the queue is full, or
            // its consumer is clearing it (and may have been preempted). Spin
            // on the slot alone: polling the read index every turn would pull
            // the consumers' hottest line away from them.
            if (++waits <= 64) {
                spinPause();
                continue;
            }
            if (static_cast<std::int32_t>(position - mReadIndex.load(std::memory_order_acquire)) >=
                static_cast<std::int32_t>(mCapacity))
                reportOverflow();
            sched_yield();
        }
        if (lag > 0)
            continue; // skipped by a consumer that found the queue empty
        // A producer whose position was skipped may still be taking back its
        // value: the value word is claimed from 0 so it is never overwritten.
        std::uintptr_t empty = 0;
        while (!slot.value.compare_exchange_weak(empty, value, std::memory_order_relaxed)) {
            empty = 0;
            spinPause();
        }
        std::uint32_t expected = position;
        if (slot.stamp.compare_exchange_strong(expected, position + 1, std::memory_order_release,
                                               std::memory_order_relaxed))
            return;
        // Skipped between the two steps: take the value back and try again.
        slot.value.store(0, std::memory_order_relaxed);
    }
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
    for (;;) {
        // Claim a position only when the oldest one looks ready, or is claimed
        // by a producer, so that an empty queue costs no write.
        // Ask for the read index's line for writing at once: read first and
        // claimed after, it would cross between cores twice.
        __builtin_prefetch(&mReadIndex, 1);
        std::uint32_t const oldest = mReadIndex.load(std::memory_order_relaxed);
        if (slotAt(oldest).stamp.load(std::memory_order_acquire) != oldest + 1 &&
            static_cast<std::int32_t>(mWriteIndex.load(std::memory_order_acquire) - oldest) <= 0)
            return false;

        std::uint32_t const position = mReadIndex.fetch_add(1, std::memory_order_relaxed);
        Slot& slot = slotAt(position);
        std::uint32_t waits = 0;
        for (;;) {
            std::uint32_t stamp = slot.stamp.load(std::memory_order_acquire);
            if (stamp == position + 1) {
                out = slot.value.load(std::memory_order_relaxed);
                slot.value.store(0, std::memory_order_relaxed);
                slot.stamp.store(position + mCapacity, std::memory_order_release);
                return true;
            }
            if (stamp == position) {
                // Not written yet. With no producer behind the position, or when
                // the caller will not wait, skip the slot: its producer, if any,
                // moves on to another position.
                bool const claimed =
                    static_cast<std::int32_t>(mWriteIndex.load(std::memory_order_acquire) - position) > 0;
                if (!claimed || !waitForClaimedSlot) {
                    if (slot.stamp.compare_exchange_strong(stamp, position + mCapacity, std::memory_order_acq_rel,
                                                           std::memory_order_acquire)) {
                        if (claimed)
                            return false;
                        break; // overtaken by other consumers: look again from the oldest
                    }
                    continue; // its producer has just written it
                }
            }
            // The producer has claimed the slot but not written it, or the
            // previous lap's consumer is still clearing it; either may have been
            // preempted, so after a short spin let it run.
            if (++waits > 64)
                sched_yield();
            else
                spinPause();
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
    // Looked at before the exchange: a full queue comes here on every wait,
    // and a write each time would keep the flag's line bouncing.
    if (mOverflowReported.load(std::memory_order_relaxed) || mOverflowReported.exchange(true))
        return;
    StringBuilder text;
    text.append("Queue ").append(mName).append(" overflow (capacity = ").append(mCapacity).append(")");
    logError(text.toString());
}

} // namespace base::core
