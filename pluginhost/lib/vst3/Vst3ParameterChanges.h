#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>

#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "vst3/Vst3HostObject.h"
#include "vst3/Vst3InputFill.h"

class Vst3ParameterChanges;

// The timed values of one parameter within one process call. Queues come from a
// process-wide pool ("Vst3ParamValueQueue allocator") so that filling a list takes no
// memory from the heap on the audio thread.
class Vst3ParamValueQueue final : public Vst3HostObject<Steinberg::Vst::IParamValueQueue> {
public:
    static constexpr int32_t MAX_POINTS = 16;

    Steinberg::Vst::ParamID PLUGIN_API getParameterId() override { return mParameterId; }
    Steinberg::int32 PLUGIN_API getPointCount() override { return mPointCount; }
    // kInvalidArgument for an index outside the points.
    Steinberg::tresult PLUGIN_API getPoint(Steinberg::int32 index, Steinberg::int32& sampleOffset,
                                           Steinberg::Vst::ParamValue& value) override;
    // A full queue answers kOutOfMemory and keeps its points; else a point at the last
    // point's offset replaces that point's value. Offsets and values are not checked.
    Steinberg::tresult PLUGIN_API addPoint(Steinberg::int32 sampleOffset, Steinberg::Vst::ParamValue value,
                                           Steinberg::int32& index) override
    {
        if (isNullPointer(&index)) {
            return Steinberg::kInvalidArgument;
        }
        if (mPointCount >= MAX_POINTS) {
            return Steinberg::kOutOfMemory;
        }
        if (mPointCount > 0 && mPoints[mPointCount - 1].sampleOffset == sampleOffset) {
            mPoints[mPointCount - 1].value = value;
            index = mPointCount - 1;
            return Steinberg::kResultOk;
        }
        mPoints[mPointCount] = Point{sampleOffset, value};
        index = mPointCount++;
        return Steinberg::kResultOk;
    }

    // The pool's elements; memory the pool did not hand out goes back to the heap.
    static void* operator new(size_t size);
    static void* operator new(size_t size, std::nothrow_t const&) noexcept;
    static void operator delete(void* pointer) noexcept;

private:
    friend class Vst3ParameterChanges;

    struct Point {
        int32_t sampleOffset;
        double value;
    };

    explicit Vst3ParamValueQueue(Steinberg::Vst::ParamID id)
        : mParameterId(id)
    {
    }
    ~Vst3ParamValueQueue() override = default;

    // Links of the owning list; cleared when the list lets the queue go.
    Vst3ParamValueQueue* mNext = nullptr;
    Vst3ParamValueQueue* mPrev = nullptr;
    int32_t mPosition = 0; // in the owning list
    Steinberg::Vst::ParamID mParameterId;
    int32_t mPointCount = 0;
    Point mPoints[MAX_POINTS];
};

// The parameter changes passed into a process call or collected from it: one queue per
// parameter, in the order they were added. Used inside the instance's process call (by
// the audio thread, and by the plug-in's threads reading the input list); nothing is
// locked. An input list may be filled lazily (getInputFill): the three calls of the
// interface run the bound fill first, the host's own addQueue does not (it is the fill's).
// Reading from several threads at once is safe; adding while another thread reads is not.
class Vst3ParameterChanges final : public Vst3HostObject<Steinberg::Vst::IParameterChanges> {
public:
    // Makes the queue pool when it does not exist yet, so that no process call has to.
    Vst3ParameterChanges();

    Steinberg::int32 PLUGIN_API getParameterCount() override
    {
        mFill.ensure();
        return mCount;
    }
    // Null for an index outside the list. Reading in index order walks the list once.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API getParameterData(Steinberg::int32 index) override;
    // The queue of the id, added at the end when the list has none; null (index -1)
    // only when no queue can be allocated.
    Steinberg::Vst::IParamValueQueue* PLUGIN_API addParameterData(Steinberg::Vst::ParamID const& id,
                                                                  Steinberg::int32& index) override;

    // Empties the list. Each queue loses the list's reference only: one a plug-in kept
    // a reference to stays valid until the plug-in releases it.
    void clear();

    // The typed queue at an index, for the host's own reading.
    Vst3ParamValueQueue* getQueue(int32_t index) { return static_cast<Vst3ParamValueQueue*>(getParameterData(index)); }
    // The typed queue of an id, added when missing (null when none can be allocated).
    Vst3ParamValueQueue* addQueue(Steinberg::Vst::ParamID id, int32_t& index);
    // A new queue of an id the list does not hold (the caller knows), added at the end
    // without searching; null when none can be allocated. The index learns of it when
    // addQueue next searches. Inline: a block's fill appends a queue per parameter.
    Vst3ParamValueQueue* appendQueue(Steinberg::Vst::ParamID id)
    {
        Vst3ParamValueQueue* queue = takeQueue(id);
        if (queue != nullptr) {
            link(queue);
            if (mFirstAppended == nullptr) {
                mFirstAppended = queue;
            }
        }
        return queue;
    }
    // The count without running a pending fill: for the fill itself.
    int32_t getCountAsFilled() const { return mCount; }
    Vst3InputFill& getInputFill() { return mFill; }

private:
    // The first queues of a list are found through a small open-addressed table by id,
    // so that filling a block's changes does not walk the list once per parameter. Queues
    // beyond the table's share are searched in the list, from the first of them on.
    static constexpr int32_t INDEX_SLOTS = 256; // a power of two
    static constexpr int32_t INDEXED_QUEUES = INDEX_SLOTS / 2;
    // Queues the list let go of while it held them alone are kept for the next blocks, so
    // that a block's queues come and go without the pool; beyond these they go back.
    static constexpr int32_t MAX_SPARE_QUEUES = 64;

    struct IndexSlot {
        Vst3ParamValueQueue* queue;
        int32_t position;
    };

    ~Vst3ParameterChanges() override;

    // A spare queue or a new one from the pool, of the id; null when none can be had.
    Vst3ParamValueQueue* takeQueue(Steinberg::Vst::ParamID id)
    {
        if (mSpareCount == 0) {
            return newQueue(id);
        }
        Vst3ParamValueQueue* queue = mSpares[--mSpareCount];
        queue->mParameterId = id;
        queue->mPointCount = 0;
        return queue;
    }
    static Vst3ParamValueQueue* newQueue(Steinberg::Vst::ParamID id);
    void link(Vst3ParamValueQueue* queue)
    {
        queue->mPosition = mCount;
        queue->mPrev = mLast;
        (mLast != nullptr ? mLast->mNext : mFirst) = queue;
        mLast = queue;
        ++mCount;
    }
    // Enters the queues appendQueue added into the index.
    void indexAppended();

    static uint32_t slotOf(Steinberg::Vst::ParamID id)
    {
        return (id * 0x9E3779B1u) >> 24; // the top bits of a multiplicative hash, 0..255
    }

    Vst3ParamValueQueue* mFirst = nullptr;
    Vst3ParamValueQueue* mLast = nullptr;
    int32_t mCount = 0;
    std::atomic<Vst3ParamValueQueue*> mCachedQueue{nullptr}; // the queue getParameterData returned last
    Vst3ParamValueQueue* mFirstUnindexed = nullptr; // the queue at position INDEXED_QUEUES
    int32_t mIndexedCount = 0;                      // the first queues the index knows of
    Vst3ParamValueQueue* mFirstAppended = nullptr;  // the first one it does not, if any
    IndexSlot mIndex[INDEX_SLOTS] = {};
    uint8_t mUsedSlots[INDEXED_QUEUES] = {}; // the slot of each indexed queue, in list order
    // An array rather than a chain through the queues: taking one reads no queue.
    Vst3ParamValueQueue* mSpares[MAX_SPARE_QUEUES] = {};
    int32_t mSpareCount = 0;
    Vst3InputFill mFill;
};
