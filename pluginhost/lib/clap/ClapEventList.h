#pragma once

#include <atomic>
#include <cstdint>
#include <new>
#include <vector>

#include "clap/ClapEventQueue.h"
#include "clap/abi/ClapAbi.h"

// One engine audio thread's CLAP events for the block being processed: the input list
// the plug-in reads (events converted from the engine's records and parameter changes,
// merged by time) and the output queue it pushes to. Made once per audio thread when
// the shared audio memory is set up, and used only by that thread; nothing is locked,
// and nothing is allocated unless a block needs more room than any block before.
class ClapEventList {
public:
    static constexpr uint32_t INPUT_CAPACITY = 4096;
    static constexpr uint32_t OUTPUT_CAPACITY = 24576;
    static constexpr uint32_t OUTPUT_OFFSET_RESERVE = 512;
    static constexpr uint32_t MAX_EVENT_SIZE = 1024;

    // Throws std::bad_alloc.
    ClapEventList();
    ~ClapEventList();
    ClapEventList(ClapEventList const&) = delete;
    ClapEventList& operator=(ClapEventList const&) = delete;

    // At the start of every process call: empties input and output, and drops a fill
    // that was never run.
    void clear();
    // Leaves the filling of the input to the first look at it: size() or get(), through
    // the plug-in's clap_input_events or the host's own. A plug-in that never reads its
    // input events then costs nothing for them. The fill runs at most once, on the
    // thread that looks first (a plug-in may look from its thread pool); the others wait
    // for it. A fill that throws leaves the events it pushed before.
    using Fill = void (*)(void* context, ClapEventList& list);
    void deferFill(Fill fill, void* context)
    {
        mFill = fill;
        mFillContext = context;
        mFillState.store(FILL_PENDING, std::memory_order_release);
    }
    // Drops a fill that has not run: at the end of the block, whose records it reads.
    void cancelFill() { mFillState.store(FILL_NONE, std::memory_order_relaxed); }
    // Whether a deferred fill ran into an exception (until the next clear).
    bool hasFillFailed() const { return mFillFailed; }
    // Appends a host-built event (of at most MAX_EVENT_SIZE bytes) to the note events, in
    // the engine's order, or to the parameter events. Throws std::bad_alloc when the
    // input store cannot grow.
    void pushEvent(clap_event_header const& event);
    void pushParameterEvent(clap_event_header const& event);
    // The same for an event of a known type, built in place: answers the zeroed event with
    // its size set, to be filled in before the next push (which may move the store).
    // Converting straight into the store spares a copy from the stack, whose narrow
    // stores a wide load cannot take over.
    template <class Event>
    Event& addEvent()
    {
        return emplace<Event>(mNoteEvents);
    }
    template <class Event>
    Event& addParameterEvent()
    {
        return emplace<Event>(mParameterEvents);
    }
    // Sorts the parameter events by time and merges them with the note events; on equal
    // times the parameter event goes first. The note events must be in time order.
    void sortAndMerge();

    clap_input_events const* getInputEvents() const { return &mInputEvents; }
    ClapEventQueue& getOutput() { return mOutput; }
    uint32_t size() const;
    // Null for an index at or beyond size.
    clap_event_header const* get(uint32_t index) const
    {
        // The fill as a tail call: the plug-in's many reads after it save no registers.
        if (mFillState.load(std::memory_order_acquire) != FILL_NONE) {
            return getAfterFill(index);
        }
        std::vector<uint32_t> const& events = current();
        return index < events.size() ? reinterpret_cast<clap_event_header const*>(mInputStorage + events[index])
                                     : nullptr;
    }
    uint32_t getInputCapacity() const { return mInputCapacity; }
    bool usesMerged() const { return mUseMerged; }

private:
    static uint32_t clapSize(clap_input_events const* list);
    static clap_event_header const* clapGet(clap_input_events const* list, uint32_t index);

    // Events hold doubles: 8-byte offsets keep every field naturally aligned in both builds.
    static constexpr uint32_t EVENT_ALIGNMENT = 8;
    static constexpr uint32_t FILL_NONE = 0;
    static constexpr uint32_t FILL_PENDING = 1;
    static constexpr uint32_t FILL_RUNNING = 2;

    void runPendingFill() const
    {
        if (mFillState.load(std::memory_order_acquire) != FILL_NONE) {
            const_cast<ClapEventList*>(this)->fillOrWait();
        }
    }
    void fillOrWait();
    clap_event_header const* getAfterFill(uint32_t index) const;

    uint32_t store(clap_event_header const& event);
    template <class Event>
    Event& emplace(std::vector<uint32_t>& index)
    {
        static_assert(sizeof(Event) <= MAX_EVENT_SIZE);
        uint32_t const offset = reserve(sizeof(Event));
        index.push_back(offset);
        auto* event = new (mInputStorage + offset) Event{};
        event->header.size = sizeof(Event);
        return *event;
    }
    // The offset of `size` bytes taken at the end of the input store; throws std::bad_alloc
    // when the store cannot grow.
    uint32_t reserve(uint32_t size)
    {
        uint32_t const offset = (mInputUsed + EVENT_ALIGNMENT - 1) & ~(EVENT_ALIGNMENT - 1);
        if (offset + size > mInputCapacity) {
            grow(offset + size);
        }
        mInputUsed = offset + size;
        return offset;
    }
    void grow(uint32_t needed);
    uint32_t timeAt(uint32_t offset) const
    {
        return reinterpret_cast<clap_event_header const*>(mInputStorage + offset)->time;
    }
    std::vector<uint32_t> const& current() const { return mUseMerged ? mMergedEvents : mNoteEvents; }

    uint32_t mInputCapacity = INPUT_CAPACITY;
    uint32_t mInputUsed = 0;
    uint8_t* mInputStorage;
    std::vector<uint32_t> mParameterEvents;
    std::vector<uint32_t> mNoteEvents;
    std::vector<uint32_t> mMergedEvents;
    ClapEventQueue mOutput;
    bool mUseMerged = false;
    bool mFillFailed = false;
    Fill mFill = nullptr;
    void* mFillContext = nullptr;
    std::atomic<uint32_t> mFillState{FILL_NONE};
    clap_input_events mInputEvents;
};

// The per-audio-thread lists. Sized once the audio-thread count is known (the shared
// audio memory's set-up calls it); a later call with a larger count adds lists. Throws
// std::length_error for a count of 2^29 or more and std::invalid_argument for a
// negative one.
void allocateClapThreadEventLists(int32_t count);
// The list of an audio thread, or null for an index without one.
ClapEventList* getClapThreadEventList(int32_t audioThreadIndex);
