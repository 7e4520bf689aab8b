/*
 * Checks how SampleData lays out memory and moves samples, and how far the vector product over
 * AlignedFloatArray writes. The layout test predicts each channel's offset from a stride, with the
 * channels of all groups end to end in one block. The later tests write known values and read back
 * elements just inside and just outside the range an operation touched. Under AddressSanitizer,
 * death tests probe the guard bytes, which are otherwise read as zeros.
 */
#include "AlignedFloatArray.h"
#include "SampleData.h"
#include "core/SmartPtr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace engine {
namespace {

using SampleDataPtr = base::core::SmartPtr<SampleData>;

// Measured from the start of the block, so the expected offsets don't depend on where the
// allocation landed.
uint64_t offsetOf(const SampleData& data, uint32_t group, uint32_t channel)
{
    return uint64_t(reinterpret_cast<const uint8_t*>(data.channel(group, channel)) -
                    static_cast<const uint8_t*>(data.getMemory()));
}

TEST(SampleDataTest, ChannelsAreGuardedAlignedRunsOfOneBlock)
{
    struct Case {
        uint64_t frames;
        uint32_t channelsPerGroup;
        uint32_t groups;
        // Sample bytes rounded up to a multiple of 32, plus 128 for the guards: 1001 frames take
        // 4004 bytes, rounded to 4032, which gives 4160.
        uint64_t stride;
    };
    for (const Case& c : {Case{1000, 1, 5, 4128}, Case{1001, 1, 1, 4160}, Case{1001, 2, 3, 4160},
                          Case{0, 1, 1, 128}, Case{7, 2, 12, 160}}) {
        SampleDataPtr data(new SampleData(0, c.frames, c.channelsPerGroup, c.groups));
        EXPECT_EQ(SampleData::getChannelStride(c.frames), c.stride);
        uint64_t run = 0;
        for (uint32_t group = 0; group < c.groups; ++group) {
            for (uint32_t ch = 0; ch < c.channelsPerGroup; ++ch, ++run) {
                EXPECT_EQ(offsetOf(*data, group, ch), run * c.stride + 64) << c.frames;
                EXPECT_EQ(reinterpret_cast<uintptr_t>(data->channel(group, ch)) % 32, 0u);
            }
        }
        // Every sample reads zero.
        uint64_t nonZero = 0;
        for (uint32_t group = 0; group < c.groups; ++group)
            for (uint32_t ch = 0; ch < c.channelsPerGroup; ++ch)
                for (uint64_t i = 0; i < c.frames; ++i)
                    nonZero += data->channel(group, ch)[i] != 0.0f;
        EXPECT_EQ(nonZero, 0u);
#ifndef __SANITIZE_ADDRESS__
        // So do the guards (the sanitized build marks them unreadable instead).
        const auto* bytes = static_cast<const uint8_t*>(data->getMemory());
        for (uint64_t i = 0; i < c.stride * c.channelsPerGroup * c.groups; ++i)
            nonZero += bytes[i] != 0;
        EXPECT_EQ(nonZero, 0u);
#endif
    }
    SampleDataPtr five(new SampleData(0, 1000, 1, 5));
    EXPECT_EQ(offsetOf(*five, 3, 0), 3u * 4128 + 64);
}

#ifdef __SANITIZE_ADDRESS__
// The guard space is poisoned, so a read just outside a channel is caught.
TEST(SampleDataDeathTest, ReadingAGuardIsReported)
{
    SampleDataPtr data(new SampleData(0, 100, 1, 2));
    const volatile float* samples = data->channel(1, 0);
    // 100 frames end at byte 400, while the aligned run goes on to 416, so the poison has to start
    // right after the last frame and not at the next 32-byte boundary.
    EXPECT_DEATH((void)samples[100], "use-after-poison");
    EXPECT_DEATH((void)samples[-1], "use-after-poison");
}
#endif

TEST(SampleDataTest, CopiesClearsAndDeinterleaves)
{
    SampleDataPtr stereo(new SampleData(0, 6, 2, 1));
    const float interleaved[12] = {1, -1, 2, -2, 3, -3, 4, -4, 5, -5, 6, -6};
    stereo->readInterleaved(interleaved);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(stereo->channel(0, 0)[i], float(i + 1));
        EXPECT_EQ(stereo->channel(0, 1)[i], -float(i + 1));
    }
    SampleDataPtr target(new SampleData(0, 10, 2, 1));
    // Source frames 2 to 4, holding 3, 4 and 5 in the first channel, land on frames 5 to 7; frames
    // 4 and 8 must stay zero.
    target->copyFrom(*stereo, 2, 5, 3);
    EXPECT_EQ(target->channel(0, 0)[4], 0.0f);
    EXPECT_EQ(target->channel(0, 0)[5], 3.0f);
    EXPECT_EQ(target->channel(0, 1)[7], -5.0f);
    EXPECT_EQ(target->channel(0, 0)[8], 0.0f);
    // Covers frames 6 to 9, so frame 5 keeps its copied 3.
    target->clear(6, 4);
    EXPECT_EQ(target->channel(0, 0)[5], 3.0f);
    EXPECT_EQ(target->channel(0, 0)[6], 0.0f);
    EXPECT_EQ(target->channel(0, 1)[7], 0.0f);
}

TEST(SampleDataTest, LastReferenceFreesTheBlock)
{
    SampleDataPtr first(new SampleData(0, 64, 1, 1));
    EXPECT_EQ(first->getRefCount(), 1);
    {
        SampleDataPtr second = first;
        EXPECT_EQ(first->getRefCount(), 2);
    }
    EXPECT_EQ(first->getRefCount(), 1);
    first = SampleDataPtr(); // AddressSanitizer reports a leak or a double free here
}

TEST(AlignedFloatArrayTest, MultiplyProcessesWholeVectorsOfEight)
{
    AlignedFloatArray a(272), b(272), out(272);
    for (uint32_t i = 0; i < 272; ++i) {
        a[i] = float(i);
        b[i] = 2.0f;
        out[i] = -1.0f;
    }
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a.getData()) % 32, 0u);
    // 257 is one more than 32 vectors of 8, so 33 vectors or 264 elements are written. Element 264
    // keeps its -1 only if the product stops there.
    multiplyVectors(a.getData(), b.getData(), out.getData(), 257);
    for (uint32_t i = 0; i < 264; ++i)
        ASSERT_EQ(out[i], 2.0f * float(i)) << i;
    EXPECT_EQ(out[264], -1.0f);
    a.clear();
    EXPECT_EQ(a[100], 0.0f);
}

} // namespace
} // namespace engine
