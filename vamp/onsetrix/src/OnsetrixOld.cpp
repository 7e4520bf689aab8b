#include "OnsetrixOld.h"

#include "core/Assert.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <new>

namespace {

constexpr float kBandEdges[OnsetrixOld::kBandCount - 1] = {200.0f, 800.0f, 2000.0f, 5000.0f};
constexpr uint32_t kDecimation = 4;
constexpr float kRiseCoefficient = 0.004f;
constexpr float kFallCoefficient = 0.002f;
constexpr float kSlowKeep = 0.998f;
constexpr float kSlowCoefficient = 0.002f;
constexpr float kRiseFactor = 0.01f;
constexpr float kSteepness = 0.0002f;
constexpr float kHalfRiseFactor = -0.5f;
constexpr float kFlatnessTolerance = 0.0001f;
constexpr int32_t kBacktrackProbes = 1000;
constexpr int32_t kOnsetOffsetSteps = 117;
constexpr float kValueCeiling = 2.0f;

// Probe j stands for the audio 117 + j steps before the current step. The band filters
// delay everything by (taps - 1) / 2 = 128 frames, 32 steps, so the short-smoothed value
// that belongs to that audio was computed 32 steps later: 85 + j steps ago.
constexpr uint32_t kFilterDelaySteps = (OnsetrixOld::kTapCount - 1) / 2 / kDecimation;
constexpr uint32_t kBacktrackAge = kOnsetOffsetSteps - kFilterDelaySteps;
// Holds every value the probes read: ages up to kBacktrackAge + kBacktrackProbes + 1.
constexpr int32_t kBacktrackLength = 2048;
static_assert(kBacktrackAge + kBacktrackProbes + 1 <= uint32_t(kBacktrackLength));

// Beyond these the envelopes overflow or underflow and the detection curve turns into
// NaN, which the running sums would carry for the rest of the run.
constexpr float kMinNoiseFloorDb = -600.0f;
constexpr float kMaxNoiseFloorDb = 600.0f;
constexpr float kLevelCeiling = 1e30f;

// The rate the time stamps are computed with: the input rate truncated to an unsigned
// integer, or 0 for a rate the instance cannot run at (below 1 Hz, not a number, or
// beyond an unsigned integer), which initialise refuses.
unsigned int timeStampRate(float rate)
{
    return rate >= 1.0f && rate < 4294967296.0f ? static_cast<unsigned int>(rate) : 0u;
}

// One sample period before time 0: no onset of a run lies before it.
Vamp::RealTime oneSampleBeforeZero(float rate)
{
    // RealTime divides by the rate; an instance that cannot run needs no real value.
    const unsigned int r = timeStampRate(rate);
    return r == 0 ? Vamp::RealTime::zeroTime : Vamp::RealTime::frame2RealTime(-1, r);
}

float noiseFloorFromDb(float db)
{
    if (std::isnan(db))
        db = -60.0f;
    return powf(10.0f, std::clamp(db, kMinNoiseFloorDb, kMaxNoiseFloorDb) * 0.05f);
}

} // namespace

OnsetrixOld::OnsetrixOld(float inputSampleRate)
    : Vamp::Plugin(inputSampleRate),
      mLastOnsetTime(oneSampleBeforeZero(inputSampleRate)),
      mSampleRate(inputSampleRate),
      mFft(kFftLog2Size),
      mFilterBank(mFft),
      mLongAverage1(200),
      mLongAverage2(200),
      mShortAverage(24),
      mShortDelay(100),
      mHistory(16),
      mBacktrack(kBacktrackLength)
{
}

OnsetrixOld::~OnsetrixOld() = default;

OnsetrixOld::ParameterList OnsetrixOld::getParameterDescriptors() const
{
    ParameterList list;
    ParameterDescriptor raise;
    raise.identifier = "RaiseThreshold";
    raise.name = "Attack Threshold";
    raise.description = "";
    raise.unit = "%";
    raise.minValue = 0.0f;
    raise.maxValue = 100.0f;
    raise.defaultValue = 12.0f;
    raise.isQuantized = false;
    list.push_back(raise);

    ParameterDescriptor floor;
    floor.identifier = "NoiseFloor";
    floor.name = "Noise Floor";
    floor.description = "Level in decibels required for an onset to be considered as detected.";
    floor.unit = "dB";
    floor.minValue = -100.0f;
    floor.maxValue = -20.0f;
    floor.defaultValue = -60.0f;
    floor.isQuantized = false;
    list.push_back(floor);
    return list;
}

float OnsetrixOld::getParameter(std::string identifier) const
{
    if (identifier == "RaiseThreshold")
        return mRaiseThreshold;
    if (identifier == "NoiseFloor")
        return mNoiseFloorDb;
    return 0.0f;
}

void OnsetrixOld::setParameter(std::string identifier, float value)
{
    if (identifier == "RaiseThreshold") {
        mRaiseThreshold = value;
    } else if (identifier == "NoiseFloor") {
        mNoiseFloorDb = value;
        mNoiseFloor = noiseFloorFromDb(value);
    }
}

OnsetrixOld::OutputList OnsetrixOld::getOutputDescriptors() const
{
    OutputDescriptor transients;
    transients.identifier = "transients";
    transients.name = "Transients";
    transients.description = "The locations of transients and their drum classifier responses";
    transients.unit = "";
    transients.hasFixedBinCount = true;
    transients.binCount = 1;
    transients.hasKnownExtents = false;
    transients.minValue = 0.0f;
    transients.maxValue = 2.0f;
    transients.isQuantized = false;
    transients.sampleType = OutputDescriptor::VariableSampleRate;
    transients.sampleRate = m_inputSampleRate;
    transients.hasDuration = false;
    return {transients};
}

void OnsetrixOld::clearDetectionStart()
{
    mReceivedBlocks = 0;
    mAnalysedFrames = 0;
    mPendingFrames = 0;
    if (mFilterHistory)
        mFilterHistory->clear(0, mFilterHistory->getFrameCount());
    std::fill(std::begin(mSlowEnvelope), std::end(mSlowEnvelope), 0.0f);
    std::fill(std::begin(mFastEnvelope), std::end(mFastEnvelope), 0.0f);
    mMinimumValue = 0.0f;
    mStepsSinceMinimum = 0;
}

bool OnsetrixOld::initialise(size_t channels, size_t stepSize, size_t blockSize)
{
    clearDetectionStart();
    if (channels != 1)
        return false;
    // The filter design and every time stamp divide by the rate.
    if (timeStampRate(mSampleRate) == 0)
        return false;
    mFramesPerBlock = std::min(stepSize, blockSize);
    if (mFramesPerBlock == 0)
        return true; // process reports that it cannot run
    mFilterBank.design(kBandCount, 1, kTapCount, 0, kBandEdges, mSampleRate);
    // Fewer than one segment of released frames waits, with the block that arrived last;
    // the next block joins them.
    const uint64_t segment = mFilterBank.getSegmentFrames();
    if (mFramesPerBlock > UINT64_MAX / 4)
        throw std::bad_alloc();
    const uint64_t capacity = segment + 2 * mFramesPerBlock;
    const uint64_t analysedAtOnce = std::min<uint64_t>(capacity, kFilterChunk);
    mPendingAudio = new engine::SampleData(0, capacity, 1, 1);
    mFilterHistory = new engine::SampleData(0, kTapCount - 1, 1, 1);
    mBandSignals = new engine::SampleData(0, analysedAtOnce, 1, kBandCount);
    mDetectionValues.allocate(uint32_t((analysedAtOnce + kDecimation - 1) / kDecimation));
    // The pending frames span at most this many blocks, the one joining them included.
    mBlockTimes.assign(segment / mFramesPerBlock + 4, Vamp::RealTime::zeroTime);
    return true;
}

void OnsetrixOld::reset()
{
    // A run after reset must match a fresh instance: everything that carries over from
    // block to block starts afresh, the rings and the last onset time included.
    clearDetectionStart();
    mLongAverage1.clear();
    mLongAverage2.clear();
    mShortAverage.clear();
    mShortDelay.clear();
    mHistory.clear();
    mBacktrack.clear();
    mLastOnsetTime = oneSampleBeforeZero(mSampleRate);
}

OnsetrixOld::FeatureSet OnsetrixOld::process(const float* const* inputBuffers,
                                             Vamp::RealTime timestamp)
{
    if (mFramesPerBlock == 0) {
        std::cerr << "ERROR: OnsetrixOld::process: "
                  << "OnsetrixOld has not been initialised" << std::endl;
        return {};
    }
    appendBlock(inputBuffers[0], timestamp);
    // The blocks before this one; this one waits for the next call, yet the filters may
    // read into it.
    return analysePending(mPendingFrames - mFramesPerBlock, false);
}

OnsetrixOld::FeatureSet OnsetrixOld::getRemainingFeatures()
{
    if (mFramesPerBlock == 0)
        return {};
    return analysePending(mPendingFrames, true);
}

void OnsetrixOld::appendBlock(const float* samples, Vamp::RealTime timestamp)
{
    ONSETRIX_ASSERT(mPendingFrames + mFramesPerBlock <= mPendingAudio->getFrameCount());
    float* to = mPendingAudio->channel(0, 0) + mPendingFrames;
    // A NaN or infinity would stay in the running sums for the rest of the run.
    for (uint64_t i = 0; i < mFramesPerBlock; ++i)
        to[i] = std::isfinite(samples[i]) ? samples[i] : 0.0f;
    mBlockTimes[mReceivedBlocks % mBlockTimes.size()] = timestamp;
    ++mReceivedBlocks;
    mPendingFrames += mFramesPerBlock;
}

OnsetrixOld::FeatureSet OnsetrixOld::analysePending(uint64_t released, bool atTheEnd)
{
    // The stream is filtered as the preferred block size always filtered it: in chunks of
    // that size, each cut into segments from its start, the transforms reading the audio
    // before and after the chunk. The band signals, and so the onsets, then come out the
    // same however the host cut the audio. Where the audio after a chunk has not arrived
    // yet, its last segment waits for it; at the end of the run zeros stand in for it.
    FeatureSet features;
    const uint64_t segment = mFilterBank.getSegmentFrames();
    for (;;) {
        const uint64_t chunkLeft = kFilterChunk - mAnalysedFrames % kFilterChunk;
        uint64_t frames;
        if (released >= chunkLeft &&
            (atTheEnd || mPendingFrames >= chunkLeft + mFilterBank.getLookahead(chunkLeft)))
            frames = chunkLeft;
        else if (atTheEnd)
            frames = released;
        else // whole segments whose transforms read nothing past them
            frames = std::min(released - released % segment, chunkLeft - chunkLeft % segment);
        if (frames == 0)
            return features;
        analyseFrames(frames, features);
        released -= frames;
    }
}

void OnsetrixOld::analyseFrames(uint64_t frames, FeatureSet& features)
{
    engine::FftFilterBank::Input input;
    input.block = mPendingAudio.get();
    input.frames = frames;
    input.blockFrames = mPendingFrames;
    input.previous = mFilterHistory.get();
    input.previousFrames = mFilterHistory->getFrameCount();
    mFilterBank.process(input, *mBandSignals);
    detectTransients(frames, features);

    keepFilterHistory(frames);
    mPendingFrames -= frames;
    mPendingAudio->copyFrom(*mPendingAudio, frames, 0, mPendingFrames);
    mAnalysedFrames += frames;
}

void OnsetrixOld::keepFilterHistory(uint64_t filteredFrames)
{
    engine::SampleData& history = *mFilterHistory;
    const uint64_t keep = history.getFrameCount();
    if (filteredFrames >= keep) {
        history.copyFrom(*mPendingAudio, filteredFrames - keep, 0, keep);
    } else {
        history.copyFrom(history, filteredFrames, 0, keep - filteredFrames);
        history.copyFrom(*mPendingAudio, 0, keep - filteredFrames, filteredFrames);
    }
}

// The host's time stamp of the block that delivered the frame, plus the frame's place in it.
Vamp::RealTime OnsetrixOld::timeOfFrame(uint64_t frame) const
{
    const uint64_t block = frame / mFramesPerBlock;
    ONSETRIX_ASSERT(block < mReceivedBlocks && mReceivedBlocks - block <= mBlockTimes.size());
    return mBlockTimes[block % mBlockTimes.size()] +
           Vamp::RealTime::frame2RealTime(long(frame - block * mFramesPerBlock),
                                          timeStampRate(mSampleRate));
}

// Analyses the first `frames` pending frames, whose band signals are in mBandSignals.
void OnsetrixOld::detectTransients(uint64_t frames, FeatureSet& features)
{
    const unsigned int rate = timeStampRate(mSampleRate);
    const float* bands[kDetectionBands];
    for (uint32_t b = 0; b < kDetectionBands; ++b)
        bands[b] = mBandSignals->channel(b, 0);

    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 floor = _mm_set1_ps(mNoiseFloor);
    const __m128 ceiling = _mm_set1_ps(kLevelCeiling);
    const __m128 slowKeep = _mm_set1_ps(kSlowKeep);
    const __m128 slowCoefficient = _mm_set1_ps(kSlowCoefficient);
    const __m128 rise = _mm_set1_ps(kRiseCoefficient);
    const __m128 fall = _mm_set1_ps(kFallCoefficient);
    const __m128 one = _mm_set1_ps(1.0f);
    __m128 slow = _mm_load_ps(mSlowEnvelope);
    __m128 fast = _mm_load_ps(mFastEnvelope);

    // The envelopes first, then the logarithms as one batch, then the smoothing and the
    // peak picking: the three run at different speeds when not interleaved.
    // A step on every 4th frame of the run's stream: the first one here is the first such
    // frame at or after the start of these frames.
    const uint64_t first = (kDecimation - mAnalysedFrames % kDecimation) % kDecimation;
    const uint64_t steps = frames > first ? (frames - first + kDecimation - 1) / kDecimation : 0;
    float* detection = mDetectionValues.getData();
    for (uint64_t step = 0; step < steps; ++step) {
        const uint64_t n = first + step * kDecimation;
        const __m128 level = _mm_and_ps(
            _mm_set_ps(bands[3][n], bands[2][n], bands[1][n], bands[0][n]), absMask);
        // max answers its second operand for NaN: a NaN band level reads as the floor.
        const __m128 x = _mm_min_ps(_mm_max_ps(level, floor), ceiling);
        slow = _mm_add_ps(_mm_mul_ps(slowKeep, slow), _mm_mul_ps(slowCoefficient, x));
        const __m128 rising = _mm_cmplt_ps(fast, x);
        const __m128 c = _mm_blendv_ps(fall, rise, rising);
        fast = _mm_fmadd_ps(x, c, _mm_mul_ps(fast, _mm_sub_ps(one, c)));
        alignas(16) float ratio[4];
        _mm_store_ps(ratio, _mm_div_ps(fast, slow));
        detection[step] = (ratio[0] * ratio[1]) * (ratio[2] * ratio[3]);
    }
    _mm_store_ps(mSlowEnvelope, slow);
    _mm_store_ps(mFastEnvelope, fast);
    for (uint64_t step = 0; step < steps; ++step)
        detection[step] = logf(detection[step]);

    for (uint64_t step = 0; step < steps; ++step) {
        const float d = detection[step];
        const float m = mShortAverage.process(d);
        const float delayed = mShortDelay.push(m);
        mBacktrack.push(m);
        const float u = mLongAverage2.process(mLongAverage1.process(d));
        const float p1 = mHistory.valueAt(1);
        const float p2 = mHistory.valueAt(2);
        mHistory.push(u);

        // p1 is a minimum when the curve rises after it and was not lower before it. The
        // curve lies exactly flat while the bands stay under the noise floor; a strict test
        // on the older side would miss the foot of a rise that leaves such a plateau, and the
        // rise would be judged against a minimum from long before (too shallow).
        if (u > p1 && p2 >= p1) {
            mMinimumValue = delayed;
            mStepsSinceMinimum = 1;
        } else if (mStepsSinceMinimum < INT32_MAX) {
            ++mStepsSinceMinimum;
        }
        if (!(u < p1 && p2 < p1))
            continue;
        const float riseAmount = delayed - mMinimumValue;
        if (!(riseAmount > kRiseFactor * mRaiseThreshold &&
              riseAmount / float(mStepsSinceMinimum) > kSteepness))
            continue;

        // Walk back from the top of the rise to its foot: the first value at or below half
        // the rise whose predecessor is not lower (by more than the tolerance).
        const float half = delayed + kHalfRiseFactor * riseAmount;
        int32_t probe = kBacktrackProbes - 1;
        for (int32_t j = 0; j < kBacktrackProbes; ++j) {
            const float value = mBacktrack.valueAt(kBacktrackAge + uint32_t(j) + 1);
            const float older = mBacktrack.valueAt(kBacktrackAge + uint32_t(j) + 2);
            if (!(value > half) && !(older < value - kFlatnessTolerance)) {
                probe = j;
                break;
            }
        }
        const Vamp::RealTime t = timeOfFrame(mAnalysedFrames + first + step * kDecimation);
        const Vamp::RealTime onset =
            t - Vamp::RealTime::frame2RealTime(long(kDecimation) * (kOnsetOffsetSteps + probe), rate);
        if (onset > mLastOnsetTime) {
            Feature feature;
            feature.hasTimestamp = true;
            feature.timestamp = onset;
            feature.hasDuration = false;
            feature.values.push_back(std::min(riseAmount, kValueCeiling));
            // Output 0 enters the set with its first feature: a block without onsets
            // allocates nothing.
            features[0].push_back(feature);
            mLastOnsetTime = onset;
        }
    }
}
