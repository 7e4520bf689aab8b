/*
 * Gathers one block's input events for a plug-in and hands them out in time order. Event bytes are
 * packed into one malloc'ed buffer, while the note, parameter and merged vectors hold only offsets
 * into it. Events are pushed first, then sortAndMerge interleaves the two kinds by time. A pending
 * fill can postpone that work until the events are asked for; one caller runs it and the others
 * wait.
 */
#include "clap/ClapEventList.h"

#include <immintrin.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>


namespace {

std::vector<std::unique_ptr<ClapEventList>>& threadEventLists()
{
    static std::vector<std::unique_ptr<ClapEventList>> lists;
    return lists;
}

} // namespace

// The callback table carries this object's address as its context, so the list must stay where it
// is while a plug-in holds the table.
ClapEventList::ClapEventList()
    : mInputStorage(static_cast<uint8_t*>(std::malloc(INPUT_CAPACITY)))
    , mOutput(OUTPUT_CAPACITY, OUTPUT_OFFSET_RESERVE, MAX_EVENT_SIZE)
    , mInputEvents{this, clapSize, clapGet}
{
    // The storage comes from malloc so that grow can use realloc, which is why null is checked by
    // hand.
    if (mInputStorage == nullptr) {
        throw std::bad_alloc();
    }
    mParameterEvents.reserve(64);
    mNoteEvents.reserve(256);
    mMergedEvents.reserve(512);
}

ClapEventList::~ClapEventList()
{
    std::free(mInputStorage);
}

// Drops the events but keeps the buffer and the vectors' capacity, so later blocks can reuse them.
// Offsets handed out before are meaningless afterwards.
void ClapEventList::clear()
{
    mParameterEvents.clear();
    mNoteEvents.clear();
    mMergedEvents.clear();
    mInputUsed = 0;
    mOutput.clear();
    mUseMerged = false;
    mFillFailed = false;
    mFillState.store(FILL_NONE, std::memory_order_relaxed);
}

// The exchange lets exactly one caller turn FILL_PENDING into FILL_RUNNING. Others spin until
// FILL_NONE, and with nothing pending they fall straight through.
void ClapEventList::fillOrWait()
{
    uint32_t expected = FILL_PENDING;
    if (mFillState.compare_exchange_strong(expected, FILL_RUNNING, std::memory_order_acquire)) {
        try {
            mFill(mFillContext, *this);
        } catch (...) {
            // Never into the plug-in's code: it gets the events pushed so far.
            mFillFailed = true;
        }
        // Release pairs with the acquire load below, so waiters see the pushed events. It is
        // reached after an exception too; otherwise they would spin forever.
        mFillState.store(FILL_NONE, std::memory_order_release);
        return;
    }
    while (mFillState.load(std::memory_order_acquire) != FILL_NONE) {
        _mm_pause();
    }
}

clap_event_header const* ClapEventList::getAfterFill(uint32_t index) const
{
    runPendingFill();
    return get(index);
}

// Doubles until the need fits: from 4096, a need of 10000 gives 16384. The buffer may move, so
// offsets stay valid but raw pointers into it do not.
void ClapEventList::grow(uint32_t needed)
{
    uint32_t capacity = mInputCapacity;
    while (needed > capacity) {
        capacity *= 2;
    }
    void* moved = std::realloc(mInputStorage, capacity);
    if (moved == nullptr) {
        throw std::bad_alloc();
    }
    mInputStorage = static_cast<uint8_t*>(moved);
    mInputCapacity = capacity;
}

uint32_t ClapEventList::store(clap_event_header const& event)
{
    uint32_t const size = std::min<uint32_t>(event.size, MAX_EVENT_SIZE);
    uint32_t const offset = reserve(size);
    std::memcpy(mInputStorage + offset, &event, size);
    // A truncated event must state its stored length, or a reader would run past the copy.
    reinterpret_cast<clap_event_header*>(mInputStorage + offset)->size = size;
    return offset;
}

void ClapEventList::pushEvent(clap_event_header const& event)
{
    mNoteEvents.push_back(store(event));
}

void ClapEventList::pushParameterEvent(clap_event_header const& event)
{
    mParameterEvents.push_back(store(event));
}

// Only parameter events are sorted; note events must already be in time order. On equal times the
// parameter goes first: notes at 0 and 10 with parameters at 10 and 5 give note 0, parameter 5,
// parameter 10, note 10.
void ClapEventList::sortAndMerge()
{
    mUseMerged = true;
    auto const earlier = [this](uint32_t a, uint32_t b) { return timeAt(a) < timeAt(b); };
    // The engine writes its changes in time order as a rule: the check costs less than a sort.
    if (!std::is_sorted(mParameterEvents.begin(), mParameterEvents.end(), earlier)) {
        std::sort(mParameterEvents.begin(), mParameterEvents.end(), earlier);
    }
    // Sized once and written through a pointer: no capacity check per event.
    mMergedEvents.resize(mNoteEvents.size() + mParameterEvents.size());
    uint32_t* merged = mMergedEvents.data();
    uint32_t const* note = mNoteEvents.data();
    uint32_t const* const noteEnd = note + mNoteEvents.size();
    uint32_t const* parameter = mParameterEvents.data();
    uint32_t const* const parameterEnd = parameter + mParameterEvents.size();
    // Each head's time is read once, not at every comparison.
    if (note != noteEnd && parameter != parameterEnd) {
        uint32_t noteTime = timeAt(*note);
        uint32_t parameterTime = timeAt(*parameter);
        for (;;) {
            if (noteTime < parameterTime) {
                *merged++ = *note++;
                if (note == noteEnd) {
                    break;
                }
                noteTime = timeAt(*note);
            } else {
                *merged++ = *parameter++;
                if (parameter == parameterEnd) {
                    break;
                }
                parameterTime = timeAt(*parameter);
            }
        }
    }
    // At most one of the two lists still has events here.
    merged = std::copy(note, noteEnd, merged);
    std::copy(parameter, parameterEnd, merged);
}

uint32_t ClapEventList::size() const
{
    runPendingFill();
    return static_cast<uint32_t>(current().size());
}

uint32_t ClapEventList::clapSize(clap_input_events const* list)
{
    return static_cast<ClapEventList const*>(list->ctx)->size();
}

clap_event_header const* ClapEventList::clapGet(clap_input_events const* list, uint32_t index)
{
    return static_cast<ClapEventList const*>(list->ctx)->get(index);
}

// Only ever adds lists, so pointers handed out earlier stay valid. No lock is taken: call it
// before audio threads look up theirs.
void allocateClapThreadEventLists(int32_t count)
{
    if (count < 0) {
        throw std::invalid_argument("negative audio thread count");
    }
    if (count >= (1 << 29)) {
        throw std::length_error("too many audio threads for CLAP event lists");
    }
    std::vector<std::unique_ptr<ClapEventList>>& lists = threadEventLists();
    lists.reserve(static_cast<size_t>(count));
    while (lists.size() < static_cast<size_t>(count)) {
        lists.push_back(std::make_unique<ClapEventList>());
    }
}

// The pointer is borrowed; an index that is negative or beyond the allocated count gives null.
ClapEventList* getClapThreadEventList(int32_t audioThreadIndex)
{
    std::vector<std::unique_ptr<ClapEventList>>& lists = threadEventLists();
    return audioThreadIndex >= 0 && static_cast<size_t>(audioThreadIndex) < lists.size()
               ? lists[static_cast<size_t>(audioThreadIndex)].get()
               : nullptr;
}
