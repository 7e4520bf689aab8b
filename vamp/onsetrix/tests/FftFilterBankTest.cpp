/*
 * Checks the FFT filter bank against a plain time-domain convolution with the same designed taps.
 * The fixture designs five bands at 44100 Hz and keeps the taps of each; the tests build noise or
 * impulse blocks, run process() with or without neighbouring blocks, and compare the bands with
 * direct() or with the taps themselves. One test instead compares two ways of supplying the audio
 * after the block, bit for bit, and another checks that the taps of all bands sum to a delayed
 * unit impulse.
 */
#include "FFTComplexBase.h"
#include "FftFilterBank.h"
#include "SampleData.h"
#include "core/SmartPtr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace engine {
namespace {

using SampleDataPtr = base::core::SmartPtr<SampleData>;

constexpr float kEdges[4] = {200.0f, 800.0f, 2000.0f, 5000.0f};
constexpr uint32_t kBands = 5;
// An odd count puts the centre on a tap, (257 - 1) / 2 = 128, which is the delay the summed bands
// show.
constexpr uint32_t kTaps = 257;

SampleDataPtr noiseBlock(uint64_t frames, unsigned seed)
{
    SampleDataPtr data(new SampleData(0, frames, 1, 1));
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (uint64_t i = 0; i < frames; ++i)
        data->channel(0, 0)[i] = dist(rng);
    return data;
}

class FftFilterBankTest : public ::testing::Test {
protected:
    FftFilterBankTest() : mFft(13), mBank(mFft)
    {
        mBank.design(kBands, 1, kTaps, 0, kEdges, 44100.0f);
        for (uint32_t band = 0; band < kBands; ++band)
            mTaps.push_back(FftFilterBank::designTaps(kBands, band, kTaps, kEdges, 44100.0f));
    }

    // Direct convolution, frames before the block from the end of `previous` (its first
    // previousFrames frames), zeros beyond.
    double direct(uint32_t band, const SampleData& x, const SampleData* previous,
                  uint64_t previousFrames, int64_t q) const
    {
        double sum = 0.0;
        for (int64_t k = 0; k < int64_t(kTaps); ++k) {
            // For the first 256 outputs q - k can be negative and then counts back from the end of
            // the previous frames. With 50 of them and q = 0, k = 1 reads frame 49, and k = 51
            // lies before the first and counts as zero. The following block never enters, since no
            // tap looks ahead.
            const int64_t i = q - k;
            float v = 0.0f;
            if (i >= 0)
                v = x.channel(0, 0)[i];
            else if (previous && int64_t(previousFrames) + i >= 0)
                v = previous->channel(0, 0)[int64_t(previousFrames) + i];
            sum += double(mTaps[band][size_t(k)]) * v;
        }
        return sum;
    }

    // Declared before the bank, and so built first and destroyed last, because the bank is
    // constructed on it.
    dsp::FFTComplexBase mFft;
    FftFilterBank mBank;
    std::vector<std::vector<float>> mTaps;
};

TEST_F(FftFilterBankTest, BandsOfAFullBlockMatchDirectConvolutionAndSumToTheDelayedInput)
{
    const uint64_t frames = 65536; // 8 segments of 7936 frames and one of 2048
    SampleDataPtr previous = noiseBlock(frames, 1);
    SampleDataPtr block = noiseBlock(frames, 2);
    SampleDataPtr following = noiseBlock(frames, 3);
    SampleDataPtr bands(new SampleData(0, frames, 1, kBands));
    mBank.process({block.get(), frames, previous.get(), frames, following.get(), frames}, *bands);

    // The reference costs 257 products per band and frame, so a sample of every 37th frame stands
    // for the block.
    std::vector<int64_t> frameList;
    for (int64_t q = 0; q < int64_t(frames); q += 37)
        frameList.push_back(q);
    // Adds the frames around each segment join, 7934 to 7937 at the first, where an error in
    // overlapping the segments would show.
    for (int64_t s = 7936; s < int64_t(frames); s += 7936)
        for (int64_t q = s - 2; q <= s + 1; ++q)
            frameList.push_back(q);
    frameList.push_back(int64_t(frames) - 1);
    for (int64_t q : frameList) {
        double sum = 0.0;
        for (uint32_t band = 0; band < kBands; ++band) {
            const float actual = bands->channel(band, 0)[q];
            ASSERT_NEAR(actual, direct(band, *block, previous.get(), frames, q), 2e-5)
                << "band " << band << " frame " << q;
            sum += actual;
        }
        // The bands add up to the input 128 frames late, so the first 128 sums belong to the
        // previous block: q = 0 is compared with its frame 65408.
        const float delayed = q >= 128 ? block->channel(0, 0)[q - 128]
                                       : previous->channel(0, 0)[int64_t(frames) + q - 128];
        ASSERT_NEAR(sum, delayed, 5e-5) << "frame " << q;
    }
}

TEST_F(FftFilterBankTest, ImpulseGivesEachBandItsTaps)
{
    const uint64_t frames = 20000;
    // Frame 9000 lies in the second segment, frames 7936 to 15871, and the response ends at 9256
    // inside it. The other segments must therefore stay at zero, as must the frames before the
    // impulse.
    const int64_t at = 9000;
    SampleDataPtr block(new SampleData(0, frames, 1, 1));
    block->channel(0, 0)[at] = 1.0f;
    SampleDataPtr bands(new SampleData(0, frames, 1, kBands));
    mBank.process({block.get(), frames}, *bands);
    for (uint32_t band = 0; band < kBands; ++band) {
        for (int64_t q = 0; q < int64_t(frames); ++q) {
            const float expected = q >= at && q < at + kTaps ? mTaps[band][size_t(q - at)] : 0.0f;
            ASSERT_NEAR(bands->channel(band, 0)[q], expected, 1e-6) << "band " << band << " frame " << q;
        }
    }
}

// Blocks shorter than a segment, short or missing neighbours: every output matches the
// direct convolution with zeros for the frames that no block holds, and nothing is read
// outside the buffers (checked by AddressSanitizer in the sanitized build).
TEST_F(FftFilterBankTest, ShortBlocksAndMissingNeighboursCountAsZeros)
{
    struct Case {
        uint64_t frames;
        uint64_t previousFrames; // 0: no previous block
        uint64_t followingFrames; // 0: no following block
    };
    // The lengths sit at the limits: 256 frames is how far the taps reach back, 7936 fills one
    // segment exactly, and 7937 leaves a second segment with a single frame. With 50 previous
    // frames the history is shorter than the filter needs.
    const Case cases[] = {
        {1, 1, 1}, {100, 100, 100}, {300, 50, 0}, {256, 0, 256}, {7936, 7936, 10},
        {7937, 200, 7937}, {8192, 8192, 8192}, {20000, 0, 5},
    };
    for (const Case& c : cases) {
        SampleDataPtr previous = c.previousFrames ? noiseBlock(c.previousFrames, 11) : SampleDataPtr();
        SampleDataPtr block = noiseBlock(c.frames, 12);
        SampleDataPtr following = c.followingFrames ? noiseBlock(c.followingFrames, 13) : SampleDataPtr();
        SampleDataPtr bands(new SampleData(0, c.frames, 1, kBands));
        mBank.process({block.get(), c.frames, previous.get(), c.previousFrames, following.get(),
                       c.followingFrames},
                      *bands);
        // The step limits the work to about 500 frames per band: 20000 frames are checked at every
        // 41st, blocks under 500 at each one.
        for (uint32_t band = 0; band < kBands; ++band)
            for (int64_t q = 0; q < int64_t(c.frames); q += 1 + int64_t(c.frames) / 500)
                ASSERT_NEAR(bands->channel(band, 0)[q],
                            direct(band, *block, previous.get(), c.previousFrames, q), 2e-5)
                    << "frames " << c.frames << " band " << band << " frame " << q;
    }
}

// The transforms read past the filtered frames; the outputs kept depend on those frames
// only through rounding, yet a caller that wants the same bits whichever way the audio is
// held must be able to supply them from the block itself.
TEST_F(FftFilterBankTest, AudioHeldPastTheFilteredFramesActsAsTheFollowingBlock)
{
    // The lookahead is what the last segment lacks to be full: 7936 - 1 = 7935 for one frame,
    // nothing for an exact segment, and 7936 - 2048 = 5888 for 65536 frames.
    EXPECT_EQ(mBank.getLookahead(0), 0u);
    EXPECT_EQ(mBank.getLookahead(1), 7935u);
    EXPECT_EQ(mBank.getLookahead(7936), 0u);
    EXPECT_EQ(mBank.getLookahead(65536), 5888u); // the last segment holds 2048 frames
    struct Case {
        uint64_t frames;
        uint64_t after; // frames held after them
    };
    // The first case holds the whole lookahead, the next two only part of it, and the last holds 3
    // frames where none are needed.
    for (const Case& c : {Case{65536, 5888}, Case{65536, 100}, Case{100, 50}, Case{7936, 3}}) {
        SampleDataPtr previous = noiseBlock(300, 21);
        SampleDataPtr whole = noiseBlock(c.frames + c.after, 22);
        SampleDataPtr block(new SampleData(0, c.frames, 1, 1));
        block->copyFrom(*whole, 0, 0, c.frames);
        SampleDataPtr following(new SampleData(0, c.after, 1, 1));
        following->copyFrom(*whole, c.frames, 0, c.after);

        SampleDataPtr expected(new SampleData(0, c.frames, 1, kBands));
        mBank.process({block.get(), c.frames, previous.get(), 300, following.get(), c.after}, *expected);
        SampleDataPtr bands(new SampleData(0, c.frames, 1, kBands));
        // The same audio again, but in one block: the last value gives the total frames held, and
        // there is no following block. The comparison below is exact because both runs should feed
        // the transforms identical samples.
        mBank.process({whole.get(), c.frames, previous.get(), 300, nullptr, 0, c.frames + c.after}, *bands);
        for (uint32_t band = 0; band < kBands; ++band)
            for (uint64_t q = 0; q < c.frames; ++q)
                ASSERT_EQ(bands->channel(band, 0)[q], expected->channel(band, 0)[q])
                    << "frames " << c.frames << " band " << band << " frame " << q;
    }
}

TEST_F(FftFilterBankTest, TapsOfAllBandsAddUpToAUnitAtTheCentre)
{
    // This is the property behind the summed bands above: away from tap 128 the bands cancel, and
    // there they add up to one, so their outputs together are the delayed input.
    for (uint32_t k = 0; k < kTaps; ++k) {
        float sum = 0.0f;
        for (uint32_t band = 0; band < kBands; ++band)
            sum += mTaps[band][k];
        EXPECT_NEAR(sum, k == 128 ? 1.0f : 0.0f, 1e-6) << k;
    }
}

} // namespace
} // namespace engine
