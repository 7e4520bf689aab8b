/*
 * Holds the parameter changes of one process call as a linked list of pooled queues, with a hash
 * table over the first 128 so that adding a point rarely walks the list. addQueue searches before
 * it adds, while appendQueue only links, so addQueue first has indexAppended bring the table up to
 * date. The interface calls run the bound fill before they look at the list. clear takes the list
 * apart and keeps the queues it holds alone as spares, which the next block's takeQueue uses
 * before the pool.
 */
#include "vst3/Vst3ParameterChanges.h"

#include <algorithm>
#include <atomic>
#include <new>

#include "base/core/ConcurrentFixedSizeAllocator.h"

using Steinberg::int32;
using Steinberg::kInvalidArgument;
using Steinberg::kOutOfMemory;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::IParamValueQueue;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

namespace {

constexpr uint32_t POOL_ELEMENTS = 4096;

// Made by the first list (on the main thread, never inside a process call); at exit it
// is retired, so that queues plug-ins still hold can be released into it later.
base::core::ConcurrentFixedSizeAllocator& queuePool()
{
    // The pool is a plain pointer, so the holder's destruction at exit retires it rather than
    // deleting it under queues still in use.
    static struct Holder {
        base::core::ConcurrentFixedSizeAllocator* pool = new base::core::ConcurrentFixedSizeAllocator(
            "Vst3ParamValueQueue allocator", sizeof(Vst3ParamValueQueue), POOL_ELEMENTS, false);
        ~Holder() { base::core::ConcurrentFixedSizeAllocator::retire(pool); }
    } holder;
    return *holder.pool;
}

} // namespace

void* Vst3ParamValueQueue::operator new(size_t size)
{
    // Pool elements have exactly this one size, so a request of another size cannot be served from
    // them.
    if (size != sizeof(Vst3ParamValueQueue)) {
        throw std::bad_alloc();
    }
    return queuePool().allocate();
}

void* Vst3ParamValueQueue::operator new(size_t size, std::nothrow_t const&) noexcept
{
    // An exception leaving a noexcept function would end the process; newQueue relies on getting
    // null instead.
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}

void Vst3ParamValueQueue::operator delete(void* pointer) noexcept
{
    queuePool().free(pointer);
}

tresult PLUGIN_API Vst3ParamValueQueue::getPoint(int32 index, int32& sampleOffset, ParamValue& value)
{
    if (index < 0 || index >= mPointCount || isNullPointer(&sampleOffset) || isNullPointer(&value)) {
        return kInvalidArgument;
    }
    sampleOffset = mPoints[index].sampleOffset;
    value = mPoints[index].value;
    return kResultOk;
}

Vst3ParameterChanges::Vst3ParameterChanges()
{
    queuePool();
}

Vst3ParameterChanges::~Vst3ParameterChanges()
{
    // clear must come first: it may move queues into mSpares, and these would leak if the spares
    // had been deleted before.
    clear();
    while (mSpareCount > 0) {
        delete mSpares[--mSpareCount];
    }
}

IParamValueQueue* PLUGIN_API Vst3ParameterChanges::getParameterData(int32 index)
{
    // The fill has to run before the index check, since mCount is only final afterwards.
    mFill.ensure();
    if (index < 0 || index >= mCount) {
        return nullptr;
    }
    Vst3ParamValueQueue* queue = mFirst;
    int32_t position = 0;
    // One word, so that plug-in threads reading at once never see one's queue with
    // another's index.
    Vst3ParamValueQueue* const cached = mCachedQueue.load(std::memory_order_relaxed);
    // With the queue at position 5 cached, index 7 takes two steps from there, while index 3
    // starts again at mFirst because the walk only goes forward.
    if (cached != nullptr && index >= cached->mPosition) {
        queue = cached;
        position = cached->mPosition;
    }
    for (; queue != nullptr && position < index; ++position) {
        queue = queue->mNext;
    }
    if (queue != nullptr) {
        mCachedQueue.store(queue, std::memory_order_relaxed);
    }
    return queue;
}

Vst3ParamValueQueue* Vst3ParameterChanges::addQueue(ParamID id, int32_t& index)
{
    // Consecutive points of one parameter are the common case.
    if (mLast != nullptr && mLast->mParameterId == id) {
        index = mCount - 1;
        return mLast;
    }
    // Without this the search would miss the appended queues and add a second one for the same id,
    // and mIndexedCount would lag behind the new queue's position.
    if (mFirstAppended != nullptr) {
        indexAppended();
    }
    uint32_t slot = slotOf(id);
    // Linear probing, wrapping from slot 255 to 0. When the id is not found, slot is left at the
    // free place where the new queue is entered below.
    for (; mIndex[slot].queue != nullptr; slot = (slot + 1) & (INDEX_SLOTS - 1)) {
        if (mIndex[slot].queue->mParameterId == id) {
            index = mIndex[slot].position;
            return mIndex[slot].queue;
        }
    }
    int32_t position = INDEXED_QUEUES;
    for (Vst3ParamValueQueue* queue = mFirstUnindexed; queue != nullptr; queue = queue->mNext, ++position) {
        if (queue->mParameterId == id) {
            index = position;
            return queue;
        }
    }
    Vst3ParamValueQueue* queue = takeQueue(id);
    if (queue == nullptr) {
        index = -1;
        return nullptr;
    }
    link(queue);
    // Counts on past the table's share, so it equals the new queue's mPosition and reaches
    // INDEXED_QUEUES exactly once, at the first unindexed queue.
    index = mIndexedCount++;
    // At most half the slots are taken, so the search above always ends at a free one.
    if (index < INDEXED_QUEUES) {
        mIndex[slot] = IndexSlot{queue, index};
        mUsedSlots[index] = static_cast<uint8_t>(slot);
    } else if (index == INDEXED_QUEUES) {
        mFirstUnindexed = queue;
    }
    return queue;
}

Vst3ParamValueQueue* Vst3ParameterChanges::newQueue(ParamID id)
{
    return new (std::nothrow) Vst3ParamValueQueue(id);
}

void Vst3ParameterChanges::indexAppended()
{
    // No search for duplicates, as appendQueue's caller vouches for new ids. With 126 queues
    // indexed and 4 appended, positions 126 and 127 enter the table, 128 becomes mFirstUnindexed
    // and 129 is only counted.
    for (Vst3ParamValueQueue* queue = mFirstAppended; queue != nullptr; queue = queue->mNext) {
        int32_t const position = mIndexedCount++;
        if (position < INDEXED_QUEUES) {
            uint32_t slot = slotOf(queue->mParameterId);
            while (mIndex[slot].queue != nullptr) {
                slot = (slot + 1) & (INDEX_SLOTS - 1);
            }
            mIndex[slot] = IndexSlot{queue, position};
            mUsedSlots[position] = static_cast<uint8_t>(slot);
        } else if (position == INDEXED_QUEUES) {
            mFirstUnindexed = queue;
        }
    }
    mFirstAppended = nullptr;
}

IParamValueQueue* PLUGIN_API Vst3ParameterChanges::addParameterData(ParamID const& id, int32& index)
{
    mFill.ensure();
    if (isNullPointer(&id) || isNullPointer(&index)) {
        return nullptr;
    }
    return addQueue(id, index);
}

void Vst3ParameterChanges::clear()
{
    if (mCount == 0) {
        return; // most blocks produce no output changes
    }
    // Frees just the slots in use instead of all 256; the minimum is needed because mIndexedCount
    // may be 200 while only 128 slots were recorded.
    for (int32_t i = 0, indexed = std::min(mIndexedCount, INDEXED_QUEUES); i < indexed; ++i) {
        mIndex[mUsedSlots[i]].queue = nullptr;
    }
    mFirstUnindexed = nullptr;
    mIndexedCount = 0;
    mFirstAppended = nullptr;
    Vst3ParamValueQueue* queue = mFirst;
    mFirst = nullptr;
    mLast = nullptr;
    mCount = 0;
    mCachedQueue.store(nullptr, std::memory_order_relaxed);
    while (queue != nullptr) {
        // Read before the queue is let go, which may delete it.
        Vst3ParamValueQueue* next = queue->mNext;
        queue->mNext = nullptr;
        queue->mPrev = nullptr;
        // Held by this list alone, nobody may touch the queue any more: it is kept or goes
        // back to the pool without the atomic count.
        if (queue->isSoleReference()) {
            if (mSpareCount < MAX_SPARE_QUEUES) {
                // The spare keeps its reference count of one for its next use; its old id and
                // points stay until takeQueue resets them.
                mSpares[mSpareCount++] = queue;
            } else {
                delete queue;
            }
        } else {
            queue->release();
        }
        queue = next;
    }
}
