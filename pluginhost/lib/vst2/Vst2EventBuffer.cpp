/*
 * Grows, empties and fills the event list a VST2 plug-in is handed, and keeps one such buffer per
 * audio thread. Two allocations belong together, the pointer list and the slots its entries point
 * into, so reserve re-points the entries whenever the slots move. The thread buffers live in one
 * function-local vector, which resizeThreadBuffers has to fill before getThreadBuffer can answer
 * anything but null.
 */
#include "vst2/Vst2EventBuffer.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>


namespace {

std::vector<std::unique_ptr<Vst2EventBuffer>>& threadBuffers()
{
    static std::vector<std::unique_ptr<Vst2EventBuffer>> buffers;
    return buffers;
}

// Past this the list's byte size would not fit 32 bits in the i386 build.
constexpr uint32_t MAX_CAPACITY = 1u << 26;

constexpr size_t SLOT_ALIGNMENT = 64;

} // namespace

Vst2EventBuffer::Vst2EventBuffer()
{
    reserve(INITIAL_CAPACITY);
}

Vst2EventBuffer::~Vst2EventBuffer()
{
    std::free(mEvents);
    std::free(mSlots);
}

void Vst2EventBuffer::reserve(uint32_t capacity)
{
    if (capacity <= mCapacity) {
        return;
    }
    // Doubling from 512 (2^9) lands on 2^26 exactly; the next doubling asks for 2^27 and throws
    // here, with the buffer unchanged.
    if (capacity > MAX_CAPACITY) {
        throw std::bad_alloc();
    }
    size_t const listBytes = offsetof(VstEvents, events) + sizeof(VstEvent*) * capacity;
    auto* events = static_cast<VstEvents*>(std::realloc(mEvents, listBytes));
    if (events == nullptr) {
        throw std::bad_alloc();
    }
    // realloc of null acts as malloc and leaves the header unset; on later growth it carries the
    // header over.
    if (mEvents == nullptr) {
        std::memset(events, 0, offsetof(VstEvents, events));
    }
    mEvents = events;
    void* memory = nullptr;
    if (posix_memalign(&memory, SLOT_ALIGNMENT, sizeof(Slot) * capacity) != 0) {
        throw std::bad_alloc(); // the list grew alone: still consistent with the old slots
    }
    auto* slots = static_cast<Slot*>(memory);
    if (mSize > 0) {
        std::memcpy(slots, mSlots, sizeof(Slot) * mSize);
    }
    // The old records go away here, so a reference from an earlier addSysex dangles once a later
    // add has grown the buffer.
    std::free(mSlots);
    mSlots = slots;
    mCapacity = capacity;
    for (uint32_t index = 0; index < mSize; ++index) {
        mEvents->events[index] = reinterpret_cast<VstEvent*>(&mSlots[index]);
    }
}

void Vst2EventBuffer::clear()
{
    mSize = 0;
    mEvents->numEvents = 0;
    mEvents->reserved = 0;
}

VstMidiSysexEvent& Vst2EventBuffer::addSysex(int32_t deltaFrames)
{
    VstMidiSysexEvent& event = add(kVstSysExType, deltaFrames).sysex;
    // The published size of a SysEx record is that of the i386 layout, in both builds.
    event.byteSize = 32;
    return event;
}

void Vst2EventBuffer::resizeThreadBuffers(int32_t count)
{
    if (count < 0) {
        throw std::invalid_argument("negative audio thread count");
    }
    if (count >= (1 << 24)) {
        throw std::length_error("too many audio threads for VST2 event buffers");
    }
    std::vector<std::unique_ptr<Vst2EventBuffer>>& buffers = threadBuffers();
    // Going from 8 to 4 destroys the last four buffers; going from 4 to 6 keeps all four here and
    // the loop below appends two.
    buffers.resize(std::min(buffers.size(), static_cast<size_t>(count)));
    buffers.reserve(static_cast<size_t>(count));
    while (buffers.size() < static_cast<size_t>(count)) {
        buffers.push_back(std::make_unique<Vst2EventBuffer>());
    }
}

Vst2EventBuffer* Vst2EventBuffer::getThreadBuffer(int32_t audioThreadIndex)
{
    std::vector<std::unique_ptr<Vst2EventBuffer>>& buffers = threadBuffers();
    return audioThreadIndex >= 0 && static_cast<size_t>(audioThreadIndex) < buffers.size()
               ? buffers[static_cast<size_t>(audioThreadIndex)].get()
               : nullptr;
}
