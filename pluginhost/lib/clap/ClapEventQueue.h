#pragma once

#include <cstdint>
#include <vector>

#include "clap/abi/ClapAbi.h"

// A store of CLAP events as their own bytes, with an index of offsets in push order.
// It serves as an input list (clap_input_events) and as an output queue with two push
// interfaces: the growing one, which enlarges the store as needed, and the fixed one,
// which never allocates and refuses what does not fit. SysEx payloads are copied into
// the store behind the events and the stored event points at its copy.
//
// Events come from plug-ins, so a push is checked before anything is copied: an event
// shorter than its header or its type, one larger than the maximum event size, or a
// SysEx event without its payload is refused (false) and noted in the rejections, which
// the owner reads to report the plug-in once. No exception leaves a push.
//
// One thread at a time.
class ClapEventQueue {
public:
    // Reasons a push was refused, as bits of getRejections.
    enum Rejection : uint32_t {
        REJECTED_TOO_LARGE = 1 << 0,       // beyond the maximum event or payload size
        REJECTED_TOO_SHORT = 1 << 1,       // shorter than its header or its type's record
        REJECTED_NO_PAYLOAD = 1 << 2,      // SysEx with bytes but a null buffer
        REJECTED_NO_MEMORY = 1 << 3,       // the growing push could not grow
        REJECTED_FULL = 1 << 4,            // the fixed push had no room (not a plug-in fault)
    };

    // The largest SysEx payload a push accepts.
    static constexpr uint32_t MAX_PAYLOAD_SIZE = 16u << 20;

    // Throws std::bad_alloc when the store cannot be allocated.
    ClapEventQueue(uint32_t capacity, uint32_t offsetReserve, uint32_t maxEventSize);
    ~ClapEventQueue();
    ClapEventQueue(ClapEventQueue const&) = delete;
    ClapEventQueue& operator=(ClapEventQueue const&) = delete;

    clap_input_events const* getInputEvents() const { return &mInputEvents; }
    clap_output_events const* getGrowingOutputEvents() const { return &mGrowingOutputEvents; }
    clap_output_events const* getFixedOutputEvents() const { return &mFixedOutputEvents; }

    // Empties the queue; the store keeps its size.
    void clear();
    uint32_t size() const { return static_cast<uint32_t>(mOffsets.size()); }
    // Null for an index at or beyond size.
    clap_event_header const* get(uint32_t index) const;
    // The growing push: false only for a refused event or when memory runs out.
    bool push(clap_event_header const* event);
    // The fixed push: also false when the store or the index is full.
    bool tryPushFixed(clap_event_header const* event);

    // Rejection bits since the last clear or take.
    uint32_t getRejections() const { return mRejections; }
    uint32_t takeRejections();

    uint32_t getCapacity() const { return mCapacity; }
    uint32_t getUsed() const { return mUsed; }

    // The size of the record of a core event type; 0 for unknown types and other spaces.
    static uint32_t getTypeSize(clap_event_header const& header);
    // Why an event cannot be stored at all (0 when it can), whatever the room left.
    static uint32_t check(clap_event_header const* event, uint32_t maxEventSize);

private:
    static uint32_t clapSize(clap_input_events const* list);
    static clap_event_header const* clapGet(clap_input_events const* list, uint32_t index);
    static bool clapTryPushGrowing(clap_output_events const* list, clap_event_header const* event);
    static bool clapTryPushFixed(clap_output_events const* list, clap_event_header const* event);

    // Stores a checked event and its payload when both fit; false otherwise.
    bool store(clap_event_header const* event);
    // Enlarges the store so that `bytes` more fit; throws std::bad_alloc.
    void grow(uint64_t bytes);

    clap_input_events mInputEvents;
    clap_output_events mGrowingOutputEvents;
    clap_output_events mFixedOutputEvents;
    uint32_t mMaxEventSize;
    uint32_t mCapacity;
    uint32_t mUsed = 0;
    uint8_t* mStorage;
    std::vector<uint32_t> mOffsets;
    bool mNoCopiedPayloads = true; // no stored event points into the store
    uint32_t mRejections = 0;
};
