#pragma once

#include <cstdint>
#include <cstring>

#include "vst2/Vst2Abi.h"

// One audio thread's VST2 event list for the block being processed: the VstEvents
// block handed to effProcessEvents and the event records it points to. Made when the
// shared audio memory is set up (one per audio thread) and used only by that thread.
// Nothing is allocated unless a block carries more events than any block before; the
// list then doubles, and every listed event stays valid.
class Vst2EventBuffer {
    union Slot;

public:
    static constexpr uint32_t INITIAL_CAPACITY = 512;

    // Throws std::bad_alloc.
    Vst2EventBuffer();
    ~Vst2EventBuffer();
    Vst2EventBuffer(Vst2EventBuffer const&) = delete;
    Vst2EventBuffer& operator=(Vst2EventBuffer const&) = delete;

    // Room for at least `capacity` events; never shrinks. Throws std::bad_alloc.
    void reserve(uint32_t capacity);
    // At the start of every block: an empty list, its room kept.
    void clear();
    // Appends a zeroed record of the kind with its header fields set, and answers it for
    // the caller to fill. Throws std::bad_alloc when the list cannot grow.
    VstMidiEvent& addMidi(int32_t deltaFrames) { return add(kVstMidiType, deltaFrames).midi; }
    VstMidiSysexEvent& addSysex(int32_t deltaFrames);
    // Adds a run of events on the audio thread with the list's state held in locals,
    // which the compiler need not reload after every store into a record; the buffer
    // has its count back when the writer ends. Nothing else adds to the buffer
    // while a writer is alive.
    class Writer {
    public:
        explicit Writer(Vst2EventBuffer& buffer) : mBuffer(buffer) { load(); }
        ~Writer() { mBuffer.mSize = size(); }
        Writer(Writer const&) = delete;
        Writer& operator=(Writer const&) = delete;

        // A whole MIDI event: `bytes` holds the status and data bytes from its low byte
        // up, and a zero on top. Throws std::bad_alloc when the list cannot grow.
        void addMidi(int32_t deltaFrames, uint32_t bytes)
        {
            if (mNext == mEnd) [[unlikely]] {
                grow();
            }
            addMidiInRoom(deltaFrames, bytes);
        }
        // The same where the caller made sure of the room (room() > 0).
        void addMidiInRoom(int32_t deltaFrames, uint32_t bytes)
        {
            storeMidi(*mNext, deltaFrames, bytes);
            *mEntry++ = reinterpret_cast<VstEvent*>(mNext++);
        }
        // Events that fit before the list has to grow.
        uint32_t room() const { return static_cast<uint32_t>(mEnd - mNext); }
        uint32_t size() const { return static_cast<uint32_t>(mNext - mSlots); }
        // As the buffer's own addSysex.
        VstMidiSysexEvent& addSysex(int32_t deltaFrames)
        {
            mBuffer.mSize = size();
            VstMidiSysexEvent& event = mBuffer.addSysex(deltaFrames);
            load();
            return event;
        }

    private:
        void load()
        {
            mSlots = mBuffer.mSlots;
            mNext = mSlots + mBuffer.mSize;
            mEnd = mSlots + mBuffer.mCapacity;
            mEntry = mBuffer.mEvents->events + mBuffer.mSize;
        }
        void grow()
        {
            mBuffer.mSize = size();
            mBuffer.reserve(mBuffer.mCapacity * 2);
            load();
        }

        Vst2EventBuffer& mBuffer;
        Slot* mSlots = nullptr;
        Slot* mNext = nullptr;
        Slot* mEnd = nullptr;
        VstEvent** mEntry = nullptr; // the list's entry for mNext
    };

    // The list to hand to the plug-in, its count set.
    VstEvents* getEvents()
    {
        mEvents->numEvents = static_cast<int32_t>(mSize);
        return mEvents;
    }
    uint32_t size() const { return mSize; }
    uint32_t getCapacity() const { return mCapacity; }

    // The process-wide buffers, one per audio-thread index. Sized when the shared audio
    // memory is attached (registered with the audio-thread context manager); existing
    // buffers stay, surplus ones go. Not while audio threads process. Throws
    // std::invalid_argument for a negative count, std::length_error for 2^24 or more.
    static void resizeThreadBuffers(int32_t count);
    // The buffer of an audio thread, or null for an index without one.
    static Vst2EventBuffer* getThreadBuffer(int32_t audioThreadIndex);

private:
    // Either record kind fits one slot, so slot i is always the record of event i and
    // growing the slots only means pointing the list at the new places.
    union Slot {
        VstMidiEvent midi;
        VstMidiSysexEvent sysex;
    };

    // The whole record in one go from registers: a record written field by field costs
    // a store per field, and one built aside and copied over is read back before its
    // parts reach memory, which stalls on every event.
    static void storeMidi(Slot& slot, int32_t deltaFrames, uint32_t bytes)
    {
        using Words = int32_t __attribute__((vector_size(sizeof(VstMidiEvent))));
        Words const words = {kVstMidiType, static_cast<int32_t>(sizeof(VstMidiEvent)), deltaFrames, 0, 0, 0,
                             static_cast<int32_t>(bytes), 0};
        std::memcpy(&slot.midi, &words, sizeof words);
    }

    // Inline: a block's events are added one after another on the audio thread, and a
    // call out of line for each costs more than the record itself.
    Slot& add(int32_t type, int32_t deltaFrames)
    {
        uint32_t const index = mSize;
        if (index == mCapacity) [[unlikely]] {
            reserve(mCapacity * 2);
        }
        Slot& slot = mSlots[index];
        std::memset(&slot, 0, sizeof slot);
        // Both kinds begin with the same header fields.
        slot.midi.type = type;
        slot.midi.byteSize = static_cast<int32_t>(sizeof(VstMidiEvent));
        slot.midi.deltaFrames = deltaFrames;
        // Written per event, not once per room: a plug-in may reorder the list it is
        // handed, and the next block must not follow its order.
        mEvents->events[index] = reinterpret_cast<VstEvent*>(&slot);
        mSize = index + 1;
        return slot;
    }

    uint32_t mCapacity = 0;
    // The count of listed events, apart from the list's own count, which the plug-in
    // holds a pointer to.
    uint32_t mSize = 0;
    VstEvents* mEvents = nullptr; // room for mCapacity pointers
    // mCapacity records, aligned to a cache line so that no record straddles two.
    Slot* mSlots = nullptr;
};
