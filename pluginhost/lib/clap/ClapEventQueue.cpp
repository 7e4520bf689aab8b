/*
 * Packs events of differing sizes into one malloc block and reaches them again by their offsets in
 * it. A push passes check, which looks only at the event itself, then store, which looks only at
 * the room left; on a false from store the growing push enlarges the block and tries once more,
 * while the fixed push gives up. The static callbacks turn the ctx pointer of a C record back into
 * the queue, so reads and pushes through the records meet the same state. A pointer from get holds
 * until a push enlarges the block or clear lets it be overwritten.
 */
#include "clap/ClapEventQueue.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr uint32_t EVENT_ALIGNMENT = 8;

// Clearing the low three bits after adding 7 rounds up to a multiple of 8: 45 becomes 52, then 48,
// and 48 stays 48. The 64-bit type keeps a value near the uint32 limit from wrapping.
uint64_t alignUp(uint64_t value)
{
    return (value + EVENT_ALIGNMENT - 1) & ~uint64_t(EVENT_ALIGNMENT - 1);
}

bool isSysex(clap_event_header const& header)
{
    return header.space_id == CLAP_CORE_EVENT_SPACE_ID && header.type == CLAP_EVENT_MIDI_SYSEX;
}

} // namespace

// The three C records carry this object's address as ctx, so the queue must stay where it was
// built. The block comes from malloc because grow may hand it to realloc.
ClapEventQueue::ClapEventQueue(uint32_t capacity, uint32_t offsetReserve, uint32_t maxEventSize)
    : mInputEvents{this, clapSize, clapGet}
    , mGrowingOutputEvents{this, clapTryPushGrowing}
    , mFixedOutputEvents{this, clapTryPushFixed}
    , mMaxEventSize(maxEventSize)
    , mCapacity(capacity)
    , mStorage(static_cast<uint8_t*>(std::malloc(capacity)))
{
    if (mStorage == nullptr) {
        throw std::bad_alloc();
    }
    // The fixed push never enlarges this index, so the reserve bounds how many events it can take,
    // however many bytes are free.
    mOffsets.reserve(offsetReserve);
}

ClapEventQueue::~ClapEventQueue()
{
    std::free(mStorage);
}

void ClapEventQueue::clear()
{
    mUsed = 0;
    mOffsets.clear();
    // With no events left nothing points into the block, so the next grow may use realloc again.
    mNoCopiedPayloads = true;
    mRejections = 0;
}

clap_event_header const* ClapEventQueue::get(uint32_t index) const
{
    return index < mOffsets.size() ? reinterpret_cast<clap_event_header const*>(mStorage + mOffsets[index]) : nullptr;
}

uint32_t ClapEventQueue::takeRejections()
{
    uint32_t const rejections = mRejections;
    mRejections = 0;
    return rejections;
}

// The type number has a known meaning only within the core space, hence the space test first. An
// answer of 0 makes the type comparison in check pass, so unknown events need only a complete
// header.
uint32_t ClapEventQueue::getTypeSize(clap_event_header const& header)
{
    if (header.space_id != CLAP_CORE_EVENT_SPACE_ID) {
        return 0;
    }
    switch (header.type) {
    case CLAP_EVENT_NOTE_ON:
    case CLAP_EVENT_NOTE_OFF:
    case CLAP_EVENT_NOTE_CHOKE:
    case CLAP_EVENT_NOTE_END:
        return sizeof(clap_event_note);
    case CLAP_EVENT_NOTE_EXPRESSION:
        return sizeof(clap_event_note_expression);
    case CLAP_EVENT_PARAM_VALUE:
        return sizeof(clap_event_param_value);
    case CLAP_EVENT_PARAM_MOD:
        return sizeof(clap_event_param_mod);
    case CLAP_EVENT_PARAM_GESTURE_BEGIN:
    case CLAP_EVENT_PARAM_GESTURE_END:
        return sizeof(clap_event_param_gesture);
    case CLAP_EVENT_TRANSPORT:
        return sizeof(clap_event_transport);
    case CLAP_EVENT_MIDI:
        return sizeof(clap_event_midi);
    case CLAP_EVENT_MIDI_SYSEX:
        return sizeof(clap_event_midi_sysex);
    case CLAP_EVENT_MIDI2:
        return sizeof(clap_event_midi2);
    default:
        return 0;
    }
}

uint32_t ClapEventQueue::check(clap_event_header const* event, uint32_t maxEventSize)
{
    // The size must cover the header before getTypeSize and isSysex read the space and type from
    // it.
    if (event == nullptr || event->size < sizeof(clap_event_header)) {
        return REJECTED_TOO_SHORT;
    }
    if (event->size > maxEventSize) {
        return REJECTED_TOO_LARGE;
    }
    // Passing this also guarantees that a SysEx record is complete before the cast below reads its
    // size and buffer.
    if (event->size < getTypeSize(*event)) {
        return REJECTED_TOO_SHORT;
    }
    if (isSysex(*event)) {
        auto const* sysex = reinterpret_cast<clap_event_midi_sysex const*>(event);
        if (sysex->size > MAX_PAYLOAD_SIZE) {
            return REJECTED_TOO_LARGE;
        }
        if (sysex->buffer == nullptr && sysex->size != 0) {
            return REJECTED_NO_PAYLOAD;
        }
    }
    return 0;
}

bool ClapEventQueue::store(clap_event_header const* event)
{
    if (mOffsets.size() == mOffsets.capacity()) {
        return false; // recording the offset would allocate
    }
    uint32_t payloadSize = 0;
    uint8_t const* payload = nullptr;
    if (isSysex(*event)) {
        auto const* sysex = reinterpret_cast<clap_event_midi_sysex const*>(event);
        payloadSize = sysex->size;
        payload = sysex->buffer;
    }
    // Only the start of an event is aligned; its payload follows directly. With 45 bytes used, a
    // 40-byte event and a 5-byte payload start at 48 and end at 93. The sum is 64 bits wide, so it
    // cannot wrap past the capacity test.
    uint64_t const offset = alignUp(mUsed);
    uint64_t const end = offset + event->size + payloadSize;
    if (end > mCapacity) {
        return false;
    }
    uint8_t* at = mStorage + offset;
    std::memcpy(at, event, event->size);
    if (payload != nullptr && payloadSize != 0) {
        uint8_t* copy = at + event->size;
        std::memcpy(copy, payload, payloadSize);
        // The caller's payload buffer is needed only during the push, as the stored event now
        // refers to the copy.
        reinterpret_cast<clap_event_midi_sysex*>(at)->buffer = copy;
        mNoCopiedPayloads = false;
    }
    mOffsets.push_back(static_cast<uint32_t>(offset));
    mUsed = static_cast<uint32_t>(end);
    return true;
}

bool ClapEventQueue::tryPushFixed(clap_event_header const* event)
{
    if (uint32_t const rejection = check(event, mMaxEventSize)) {
        mRejections |= rejection;
        return false;
    }
    if (!store(event)) {
        mRejections |= REJECTED_FULL;
        return false;
    }
    return true;
}

bool ClapEventQueue::push(clap_event_header const* event)
{
    if (uint32_t const rejection = check(event, mMaxEventSize)) {
        mRejections |= rejection;
        return false;
    }
    try {
        // Making room in the index first means that a false from store can only be a lack of
        // bytes, which grow cures.
        if (mOffsets.size() == mOffsets.capacity()) {
            mOffsets.reserve(mOffsets.capacity() == 0 ? 16 : mOffsets.capacity() * 2);
        }
        if (store(event)) {
            return true;
        }
        // An upper bound on what store will take: the rounded event size, 8 bytes for aligning its
        // start, and the payload. A 40-byte event with a 5-byte payload asks for 53.
        uint64_t bytes = alignUp(event->size) + EVENT_ALIGNMENT;
        if (isSysex(*event)) {
            bytes += reinterpret_cast<clap_event_midi_sysex const*>(event)->size;
        }
        grow(bytes);
        if (store(event)) {
            return true;
        }
    } catch (std::bad_alloc const&) {
    }
    // Reached when the index or the block could not be enlarged; the events stored earlier are
    // still intact.
    mRejections |= REJECTED_NO_MEMORY;
    return false;
}

void ClapEventQueue::grow(uint64_t bytes)
{
    // At least doubles the block, and adds more when the event is large beside it: at capacity
    // 1000, a need of 48 bytes gives 2000 and a need of 100 gives 2600. Repeated pushes thus
    // seldom reallocate.
    uint64_t const wanted = uint64_t(mCapacity) + std::max<uint64_t>(16 * bytes, mCapacity);
    // Capacity, used size and offsets are all kept in 32 bits.
    if (wanted > UINT32_MAX) {
        throw std::bad_alloc();
    }
    uint32_t const capacity = static_cast<uint32_t>(wanted);
    if (mNoCopiedPayloads) {
        // Nothing points into the store: it may move.
        void* moved = std::realloc(mStorage, capacity);
        if (moved == nullptr) {
            throw std::bad_alloc();
        }
        mStorage = static_cast<uint8_t*>(moved);
    } else {
        // Events keep their offsets; the SysEx events' payload pointers move with them.
        auto* storage = static_cast<uint8_t*>(std::malloc(capacity));
        if (storage == nullptr) {
            throw std::bad_alloc();
        }
        std::memcpy(storage, mStorage, mUsed);
        for (uint32_t offset : mOffsets) {
            auto* event = reinterpret_cast<clap_event_header*>(storage + offset);
            if (isSysex(*event)) {
                auto* sysex = reinterpret_cast<clap_event_midi_sysex*>(event);
                // An empty payload was never copied, so its buffer is still the pusher's pointer
                // and must not be shifted.
                if (sysex->buffer != nullptr && sysex->size != 0) {
                    // The copy keeps its distance from the start of the block. The old address is
                    // needed for that difference, so mStorage is replaced only after the loop.
                    sysex->buffer = storage + (sysex->buffer - mStorage);
                }
            }
        }
        std::free(mStorage);
        mStorage = storage;
    }
    mCapacity = capacity;
}

uint32_t ClapEventQueue::clapSize(clap_input_events const* list)
{
    return static_cast<ClapEventQueue const*>(list->ctx)->size();
}

clap_event_header const* ClapEventQueue::clapGet(clap_input_events const* list, uint32_t index)
{
    return static_cast<ClapEventQueue const*>(list->ctx)->get(index);
}

bool ClapEventQueue::clapTryPushGrowing(clap_output_events const* list, clap_event_header const* event)
{
    return static_cast<ClapEventQueue*>(list->ctx)->push(event);
}

bool ClapEventQueue::clapTryPushFixed(clap_output_events const* list, clap_event_header const* event)
{
    return static_cast<ClapEventQueue*>(list->ctx)->tryPushFixed(event);
}
