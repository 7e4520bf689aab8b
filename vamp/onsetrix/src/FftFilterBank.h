#pragma once

#include "AlignedFloatArray.h"
#include "FFTComplexBase.h"
#include "SampleData.h"

#include <cstdint>
#include <vector>

namespace engine {

// Splits audio into adjacent frequency bands with linear-phase FIR filters (windowed sinc,
// Hamming window) applied by overlap-save fast convolution with a real FFT of fixed size.
// Keeps no state between blocks: the caller passes the block before and after.
// One thread at a time.
class FftFilterBank {
public:
    // `fft` must outlive the bank; its size is the transform size N.
    explicit FftFilterBank(const dsp::FFTComplexBase& fft);
    FftFilterBank(const FftFilterBank&) = delete;
    FftFilterBank& operator=(const FftFilterBank&) = delete;
    ~FftFilterBank();

    // `edges` holds bandCount - 1 band edges in Hz. Also takes the scratch memory that
    // process uses, so that process allocates nothing. Throws std::bad_alloc.
    void design(uint32_t bandCount, uint32_t channelCount, uint32_t tapCount, int32_t extraDelay,
                const float* edges, float sampleRate);

    // A block of audio with what comes before and after it. Frames missing from `previous`
    // and `following` (or all of them, when absent) count as zeros.
    struct Input {
        const SampleData* block = nullptr;
        uint64_t frames = 0; // frames of `block` to filter
        const SampleData* previous = nullptr;
        uint64_t previousFrames = 0; // the frames of `previous` that end where `block` starts
        const SampleData* following = nullptr;
        uint64_t followingFrames = 0;
        // Frames of `block` that hold audio, when more than `frames`: those after `frames`
        // are the audio that follows, read before `following`.
        uint64_t blockFrames = 0;
    };

    // Group j, channel i of `bands` receives band j of channel i, frames 0 .. frames-1.
    void process(const Input& input, SampleData& bands);

    // Windowed taps of one band, for tests.
    static std::vector<float> designTaps(uint32_t bandCount, uint32_t band, uint32_t tapCount,
                                         const float* edges, float sampleRate);

    uint32_t getBandCount() const { return mBandCount; }
    uint32_t getTapCount() const { return mTapCount; }
    // New output frames per transform (N - taps + 1): process cuts its input into segments
    // of this length, counted from the first frame.
    uint32_t getSegmentFrames() const { return uint32_t(mFft.getSize()) - mTapCount + 1; }
    // How many frames after the last of `frames` the transforms of process read. They feed
    // only discarded outputs, yet they change the rounding of the kept ones.
    uint64_t getLookahead(uint64_t frames) const;

private:
    void freeSpectra();

    uint32_t mBandCount = 0;
    uint32_t mTapCount = 0;
    uint32_t mChannelCount = 0;
    int32_t mExtraDelay = 0; // shifts the window towards later samples
    const dsp::FFTComplexBase& mFft;
    std::vector<float*> mBandSpectra; // per band, the transform of its windowed taps
    // Scratch of N floats each for process.
    AlignedFloatArray mWindow;   // a segment's input where it is not read in place
    AlignedFloatArray mSpectrum; // the segment's transform
    AlignedFloatArray mFiltered; // one band's product and its backward transform
};

} // namespace engine
