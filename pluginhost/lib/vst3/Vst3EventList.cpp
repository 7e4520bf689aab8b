/*
 * Keeps the events of VST3 process calls in fixed arrays, pools one input and one output list per
 * audio thread, and finds a note's channel and key by its id. The interface calls run the bound
 * fill before they use the count; the fill itself writes through append, which would otherwise
 * call back into it. The pool has to be sized before getVst3ThreadEventLists finds a pair.
 */
#include "vst3/Vst3EventList.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "plugin/audio/SharedAudioBlock.h"

using Steinberg::kInvalidArgument;
using Steinberg::kResultFalse;
using Steinberg::kResultOk;
using Steinberg::tresult;
using Steinberg::Vst::Event;

static_assert(Vst3EventList::CAPACITY == SharedAudioBlock::EVENT_CAPACITY);

namespace {

struct ListPair {
    Vst3EventList* input;
    Vst3EventList* output;

    ListPair()
        : input(new Vst3EventList())
    {
        // The destructor does not run for a constructor that throws, so the first list has to be
        // released here.
        try {
            output = new Vst3EventList();
        } catch (...) {
            input->release();
            throw;
        }
    }
    ~ListPair()
    {
        // The lists are reference counted and their destructor is private, so release takes the
        // place of delete.
        input->release();
        output->release();
    }
    ListPair(ListPair const&) = delete;
    ListPair& operator=(ListPair const&) = delete;
};

std::vector<std::unique_ptr<ListPair>>& threadEventLists()
{
    static std::vector<std::unique_ptr<ListPair>> lists;
    return lists;
}

} // namespace

Vst3EventList::Vst3EventList()
    : mEvents(std::make_unique<Event[]>(CAPACITY))
{
}

tresult PLUGIN_API Vst3EventList::getEvent(Steinberg::int32 index, Event& event)
{
    mFill.ensure();
    if (index < 0 || index >= mCount) {
        return kResultFalse;
    }
    if (isNullPointer(&event)) {
        return kInvalidArgument;
    }
    event = mEvents[index];
    return kResultOk;
}

tresult PLUGIN_API Vst3EventList::addEvent(Event& event)
{
    // Filling first puts the plug-in's event behind the host's own and counts those against the
    // capacity.
    mFill.ensure();
    if (isNullPointer(&event)) {
        return kInvalidArgument;
    }
    Event* slot = append();
    if (slot == nullptr) {
        return kResultFalse;
    }
    *slot = event;
    return kResultOk;
}

Event* Vst3EventList::append()
{
    if (mCount >= CAPACITY) {
        mRefused = true;
        return nullptr;
    }
    // The slot may still hold an event from before clear, which only resets the count, hence the
    // zeroing.
    Event* event = &mEvents[mCount++];
    *event = Event{};
    return event;
}

void resizeVst3ThreadEventLists(int32_t count)
{
    if (count < 0) {
        throw std::invalid_argument("negative audio thread count");
    }
    if (count >= (1 << 20)) {
        throw std::length_error("too many audio threads for VST3 event lists");
    }
    std::vector<std::unique_ptr<ListPair>>& lists = threadEventLists();
    lists.reserve(static_cast<size_t>(count));
    while (lists.size() < static_cast<size_t>(count)) {
        // With the storage reserved above, only making the pair can throw here; pairs already
        // added stay valid.
        lists.push_back(std::make_unique<ListPair>());
    }
}

Vst3ThreadEventLists getVst3ThreadEventLists(int32_t audioThreadIndex)
{
    std::vector<std::unique_ptr<ListPair>>& lists = threadEventLists();
    if (audioThreadIndex < 0 || static_cast<size_t>(audioThreadIndex) >= lists.size()) {
        return {nullptr, nullptr};
    }
    ListPair const& pair = *lists[static_cast<size_t>(audioThreadIndex)];
    return {pair.input, pair.output};
}

void Vst3NoteIdTable::add(int32_t noteId, uint16_t channel, uint16_t pitch)
{
    if (noteId == -1 || mCount >= CAPACITY) {
        return;
    }
    mEntries[mCount++] = Entry{noteId, channel, pitch};
}

void Vst3NoteIdTable::removeByNote(int32_t noteId, uint16_t channel, uint16_t pitch)
{
    if (noteId == -1) {
        return;
    }
    uint32_t i = 0;
    while (i < mCount) {
        if (mEntries[i].channel == channel && mEntries[i].pitch == pitch) {
            // The last entry takes the place and is tested in turn.
            mEntries[i] = mEntries[--mCount];
        } else {
            ++i;
        }
    }
}

Vst3NoteIdTable::Entry const* Vst3NoteIdTable::findById(int32_t noteId) const
{
    // Ids may repeat, and removeByNote moves the last entry forward, so the first match need not
    // be the oldest.
    for (uint32_t i = 0; i < mCount; ++i) {
        if (mEntries[i].noteId == noteId) {
            return &mEntries[i];
        }
    }
    return nullptr;
}
