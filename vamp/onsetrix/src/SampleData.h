#pragma once

#include "core/RefCountable.h"

#include <cstdint>

namespace engine {

// Reference-counted block of single-precision audio: `groupCount` groups of one or two
// channels, each channel a 32-byte-aligned run of `frameCount` samples with 64 bytes of
// zero-filled guard space before and after it, so vector code may read a little past
// either end without leaving the block. One allocation holds every channel.
// One thread at a time.
class SampleData : public base::core::RefCountable {
public:
    static constexpr uint32_t kChannelTableSize = 25;
    static constexpr uint32_t kMaxGroups = 12;
    static constexpr uint64_t kGuardBytes = 64;

    // Throws std::bad_alloc when memory is exhausted.
    SampleData(int32_t tag, uint64_t frames, uint32_t channelsPerGroup, uint32_t groups);

    // Bytes of one channel's run, guards included.
    static uint64_t getChannelStride(uint64_t frames);

    uint64_t getFrameCount() const { return mFrameCount; }
    int32_t getTag() const { return mTag; }
    uint32_t getChannelsPerGroup() const { return mChannelsPerGroup; }
    uint32_t getGroupCount() const { return mGroupCount; }
    const void* getMemory() const { return mMemory; }

    float* channel(uint32_t group, uint32_t channel) const;

    // For every group and channel of this object: `count` floats from the same channel of
    // `source` at `sourceFrame` to this object at `destinationFrame`.
    void copyFrom(const SampleData& source, uint64_t sourceFrame, uint64_t destinationFrame,
                  uint64_t count);
    void clear(uint64_t frame, uint64_t count);
    // Fills frames 0 .. frameCount-1 of group 0 from interleaved frames of
    // `channelsPerGroup` values.
    void readInterleaved(const float* source);

protected:
    ~SampleData() override;

private:
    void checkRange(uint64_t frame, uint64_t count) const;

    uint64_t mFrameCount;
    int32_t mTag;                // caller's value, not interpreted
    uint32_t mChannelsPerGroup;  // 1 or 2
    uint32_t mGroupCount;
    float* mChannels[kChannelTableSize] = {}; // entry 2 * group + channel
    void* mMemory = nullptr;
};

} // namespace engine
