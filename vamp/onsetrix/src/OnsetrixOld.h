#pragma once

#include "FFTComplexBase.h"
#include "AlignedFloatArray.h"
#include "FftFilterBank.h"
#include "MovingAverage.h"
#include "RingBuffer.h"
#include "SampleData.h"
#include "core/SmartPtr.h"

#include <vamp-sdk/Plugin.h>

#include <cstdint>
#include <vector>

// The onset detector as a Vamp plug-in: finds transients in one channel of audio and
// reports each as a time-stamped feature whose value is the strength of its rise.
//
// The analysed part of each block (its first stepSize frames) joins one stream of audio for
// the whole run, and the stream is filtered and analysed as the preferred block size always
// had it: in chunks of kFilterChunk frames, the filters reading the audio before and after
// each chunk. What is found therefore does not depend on how the host cuts the audio: one
// frame per block finds the onsets that 65536 find, with the same strengths. A block's
// audio is analysed from the call after the one that delivered it, in whole transform
// segments, so with blocks shorter than a segment features come some calls later;
// getRemainingFeatures() analyses the rest. The band envelopes, averages and rings run on
// across the run.
//
// Thread affinity: a host uses an instance from one thread at a time; instances share
// nothing but read-only tables.
class OnsetrixOld : public Vamp::Plugin {
public:
    static constexpr uint32_t kBandCount = 5;
    static constexpr uint32_t kTapCount = 257;
    static constexpr int64_t kFftLog2Size = 13;
    static constexpr uint32_t kDetectionBands = 4;
    static constexpr uint64_t kFilterChunk = 65536; // the preferred block size

    explicit OnsetrixOld(float inputSampleRate);
    ~OnsetrixOld() override;

    unsigned int getVampApiVersion() const override { return 2; }
    std::string getIdentifier() const override { return "Onsetrix1"; }
    std::string getName() const override { return "Onsetrix 1"; }
    std::string getDescription() const override { return "Detect transients"; }
    std::string getMaker() const override { return "Tonvik GmbH"; }
    std::string getCopyright() const override { return "Copyright Tonvik GmbH. All rights reserved."; }
    int getPluginVersion() const override { return 2; }

    ParameterList getParameterDescriptors() const override;
    float getParameter(std::string identifier) const override;
    void setParameter(std::string identifier, float value) override;

    ProgramList getPrograms() const override { return {}; }
    std::string getCurrentProgram() const override { return {}; }
    void selectProgram(std::string) override {}

    std::string getType() const override { return "Feature Extraction Plugin"; }
    bool initialise(size_t channels, size_t stepSize, size_t blockSize) override;
    void reset() override;
    InputDomain getInputDomain() const override { return TimeDomain; }
    size_t getPreferredBlockSize() const override { return kFilterChunk; }
    size_t getPreferredStepSize() const override { return 0; }
    size_t getMinChannelCount() const override { return 1; }
    size_t getMaxChannelCount() const override { return 1; }
    OutputList getOutputDescriptors() const override;
    FeatureSet process(const float* const* inputBuffers, Vamp::RealTime timestamp) override;
    FeatureSet getRemainingFeatures() override;

    // The linear noise floor in use (after clamping).
    float getNoiseFloorLevel() const { return mNoiseFloor; }

private:
    using SampleDataPtr = base::core::SmartPtr<engine::SampleData>;

    FeatureSet analysePending(uint64_t released, bool atTheEnd);
    void analyseFrames(uint64_t frames, FeatureSet& features);
    void appendBlock(const float* samples, Vamp::RealTime timestamp);
    void keepFilterHistory(uint64_t filteredFrames);
    void detectTransients(uint64_t frames, FeatureSet& features);
    Vamp::RealTime timeOfFrame(uint64_t frame) const;
    void clearDetectionStart();

    Vamp::RealTime mLastOnsetTime; // of the last reported onset; one sample before 0 at start
    uint64_t mFramesPerBlock = 0;  // analysed part of each block; 0 until initialised
    float mSampleRate;             // copy of the input rate, for the filter design
    dsp::FFTComplexBase mFft;      // owned by the bank's user; the bank refers to it
    engine::FftFilterBank mFilterBank;
    uint64_t mReceivedBlocks = 0;  // since initialise or reset
    uint64_t mAnalysedFrames = 0;  // frames of the run's stream analysed so far
    SampleDataPtr mPendingAudio;   // the stream's frames after those, not yet analysed
    uint64_t mPendingFrames = 0;
    SampleDataPtr mFilterHistory;  // the taps - 1 frames before the pending ones (zeros at start)
    // Time stamp of block b at b modulo the size, for every block with pending frames.
    std::vector<Vamp::RealTime> mBlockTimes;
    SampleDataPtr mBandSignals;    // the filter bank's output for the frames being analysed
    engine::AlignedFloatArray mDetectionValues; // per step of those frames: the detection value

    // Detection state.
    alignas(16) float mSlowEnvelope[kDetectionBands] = {};
    alignas(16) float mFastEnvelope[kDetectionBands] = {};
    float mMinimumValue = 0.0f;     // short-smoothed value at the last minimum
    int32_t mStepsSinceMinimum = 0;
    engine::MovingAverage mLongAverage1;
    engine::MovingAverage mLongAverage2;
    engine::MovingAverage mShortAverage;
    engine::RingBuffer mShortDelay; // the short-smoothed curve, 100 steps late
    engine::RingBuffer mHistory;    // the long-smoothed curve, for the extrema
    engine::RingBuffer mBacktrack;  // the short-smoothed curve, for finding the foot of a rise

    float mRaiseThreshold = 12.0f; // percent
    float mNoiseFloorDb = -60.0f;  // as set
    float mNoiseFloor = 0.001f;    // linear, clamped to where the arithmetic stays finite
};
