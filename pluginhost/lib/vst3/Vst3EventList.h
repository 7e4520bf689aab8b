#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "pluginterfaces/vst/ivstevents.h"
#include "vst3/Vst3HostObject.h"
#include "vst3/Vst3InputFill.h"

// The events of one VST3 process call, in or out. Every engine audio thread owns one
// pair (getVst3ThreadEventLists), used only inside that thread's process calls (by the
// plug-in's own threads too).
//
// The list holds as many events as a block of the shared audio memory (the engine's
// capacity) and never grows: adding past that answers kResultFalse and marks the list,
// so that the process call can report the plug-in once.
//
// An input list may be filled lazily (getInputFill): the three calls of the interface run
// the bound fill first; append and operator[] do not, they are the fill's own.
class Vst3EventList final : public Vst3HostObject<Steinberg::Vst::IEventList> {
public:
    static constexpr int32_t CAPACITY = 4096;

    // Throws std::bad_alloc.
    Vst3EventList();

    Steinberg::int32 PLUGIN_API getEventCount() override
    {
        mFill.ensure();
        return mCount;
    }
    // kResultFalse for an index outside the list.
    Steinberg::tresult PLUGIN_API getEvent(Steinberg::int32 index, Steinberg::Vst::Event& event) override;
    // kResultFalse once the list is full.
    Steinberg::tresult PLUGIN_API addEvent(Steinberg::Vst::Event& event) override;

    // Empties the list and forgets a refused event; the storage stays.
    void clear()
    {
        mCount = 0;
        mRefused = false;
    }
    // The host's own appending: a zeroed event at the end, or null when the list is full.
    Steinberg::Vst::Event* append();
    // Whether an event was refused since the last clear.
    bool hasRefusedEvents() const { return mRefused; }
    Steinberg::Vst::Event const& operator[](int32_t index) const { return mEvents[index]; }
    Vst3InputFill& getInputFill() { return mFill; }

private:
    ~Vst3EventList() override = default;

    std::unique_ptr<Steinberg::Vst::Event[]> mEvents;
    int32_t mCount = 0;
    bool mRefused = false;
    Vst3InputFill mFill;
};

// The event record of the SDK, as both builds lay it out (doubles are 4-byte aligned in
// i386 structures).
static_assert(sizeof(Steinberg::Vst::Event) == (sizeof(void*) == 4 ? 40 : 48));

// One audio thread's lists for the VST3 process calls it runs.
struct Vst3ThreadEventLists {
    Vst3EventList* input;
    Vst3EventList* output;
};

// Sizes the per-audio-thread pool for the audio-thread count; the shared audio memory's
// set-up calls it before any audio thread processes. A larger count adds pairs; pairs
// are never taken away, since a thread may still run. Throws std::bad_alloc,
// std::invalid_argument for a negative count and std::length_error for a count of 2^20
// or more.
void resizeVst3ThreadEventLists(int32_t count);
// The pair of an audio thread; lists of null for an index without one.
Vst3ThreadEventLists getVst3ThreadEventLists(int32_t audioThreadIndex);

// The notes a plug-in's output began, by note id, channel and pitch, so that later
// output (note expressions) can find the note of an id. Audio thread only.
class Vst3NoteIdTable {
public:
    static constexpr uint32_t CAPACITY = 64;

    struct Entry {
        int32_t noteId;
        uint16_t channel;
        uint16_t pitch;
    };

    // A note id of -1 adds nothing, and neither does a full table.
    void add(int32_t noteId, uint16_t channel, uint16_t pitch);
    // Removes every entry of the channel and pitch (none for a note id of -1).
    void removeByNote(int32_t noteId, uint16_t channel, uint16_t pitch);
    // The first entry with the id, or null.
    Entry const* findById(int32_t noteId) const;
    uint32_t getCount() const { return mCount; }

private:
    Entry mEntries[CAPACITY];
    uint32_t mCount = 0;
};
