/*
 * Allocates one zeroed block for all channels, records where each channel's samples start in it,
 * and copies or clears frame ranges after checking them against the frame count. The constructor
 * fills the channel table once, later access goes through channel(), and the destructor frees the
 * whole block.
 */
#include "SampleData.h"

#include "core/AlignedMemory.h"
#include "core/Assert.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace engine {

uint64_t SampleData::getChannelStride(uint64_t frames)
{
    // Adding 28 is enough to round up to 32, since the sample bytes are a multiple of 4: 100
    // frames give 400, rounded to 416, plus 128 of guards, 544.
    return ((frames * 4 + 28) & ~uint64_t(31)) + 2 * kGuardBytes;
}

SampleData::SampleData(int32_t tag, uint64_t frames, uint32_t channelsPerGroup, uint32_t groups)
    : mFrameCount(frames), mTag(tag), mChannelsPerGroup(channelsPerGroup), mGroupCount(groups)
{
    ONSETRIX_ASSERT(channelsPerGroup == 1 || channelsPerGroup == 2);
    ONSETRIX_ASSERT(groups <= kMaxGroups);
    // With this bound a channel has about 2^42 bytes at most, so the products below cannot
    // overflow 64 bits.
    if (frames > (uint64_t(1) << 40))
        throw std::bad_alloc();
    const uint64_t stride = getChannelStride(frames);
    const uint64_t bytes = stride * channelsPerGroup * groups;
    mMemory = base::core::alignedMalloc(bytes, 32);
    // Comes before the poisoning because it writes the guards too.
    std::memset(mMemory, 0, bytes);
    auto* run = static_cast<uint8_t*>(mMemory);
    for (uint32_t group = 0; group < groups; ++group) {
        for (uint32_t ch = 0; ch < channelsPerGroup; ++ch) {
            mChannels[2 * group + ch] = reinterpret_cast<float*>(run + kGuardBytes);
            // The guards are there for vector code that overreads on purpose; under
            // AddressSanitizer they are marked so that no code here reads them by mistake.
            ASAN_POISON_MEMORY_REGION(run, kGuardBytes);
            // The tail includes the rounding padding: for 100 frames, 16 + 64 bytes.
            ASAN_POISON_MEMORY_REGION(run + kGuardBytes + frames * 4, stride - kGuardBytes - frames * 4);
            run += stride;
        }
    }
}

SampleData::~SampleData()
{
    ASAN_UNPOISON_MEMORY_REGION(mMemory, getChannelStride(mFrameCount) * mChannelsPerGroup * mGroupCount);
    std::free(mMemory);
}

float* SampleData::channel(uint32_t group, uint32_t channel) const
{
    ONSETRIX_ASSERT(group < mGroupCount && channel < mChannelsPerGroup);
    return mChannels[2 * group + channel];
}

void SampleData::checkRange(uint64_t frame, uint64_t count) const
{
    // Subtracting instead of adding frame and count avoids wrap-around; the first test keeps the
    // difference from going below zero.
    ONSETRIX_ASSERT(frame <= mFrameCount && count <= mFrameCount - frame);
}

void SampleData::copyFrom(const SampleData& source, uint64_t sourceFrame,
                          uint64_t destinationFrame, uint64_t count)
{
    ONSETRIX_ASSERT(source.mGroupCount >= mGroupCount &&
                    source.mChannelsPerGroup >= mChannelsPerGroup);
    source.checkRange(sourceFrame, count);
    checkRange(destinationFrame, count);
    // memmove allows the two ranges to overlap, as when a block shifts its own frames.
    for (uint32_t group = 0; group < mGroupCount; ++group)
        for (uint32_t ch = 0; ch < mChannelsPerGroup; ++ch)
            std::memmove(channel(group, ch) + destinationFrame,
                         source.channel(group, ch) + sourceFrame, count * sizeof(float));
}

void SampleData::clear(uint64_t frame, uint64_t count)
{
    checkRange(frame, count);
    for (uint32_t group = 0; group < mGroupCount; ++group)
        for (uint32_t ch = 0; ch < mChannelsPerGroup; ++ch)
            std::memset(channel(group, ch) + frame, 0, count * sizeof(float));
}

void SampleData::readInterleaved(const float* source)
{
    if (mGroupCount == 0)
        return;
    if (mChannelsPerGroup == 1) {
        std::memcpy(channel(0, 0), source, mFrameCount * sizeof(float));
        return;
    }
    for (uint32_t ch = 0; ch < mChannelsPerGroup; ++ch) {
        float* out = channel(0, ch);
        for (uint64_t frame = 0; frame < mFrameCount; ++frame)
            out[frame] = source[frame * mChannelsPerGroup + ch];
    }
}

} // namespace engine
