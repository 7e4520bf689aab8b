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

// The onset detector as a Vamp plug-in: finds transients in one channel of audio and
// reports each as a time-stamped feature whose value is the strength of its rise.
//
// Blocks are analysed one call late: each process() analyses the block received by the
// call before, with the block before that as filter history and the block just received
// after it; getRemainingFeatures() analyses the last one. The band envelopes, averages and
// rings run on across blocks, so the blocks of a run form one continuous analysis.
//
// Thread affinity: a host uses an instance from one thread at a time; instances share
// nothing but read-only tables.
class OnsetrixOld : public Vamp::Plugin {
public:
    static constexpr uint32_t kBandCount = 5;
    static constexpr uint32_t kTapCount = 257;
    static constexpr int64_t kFftLog2Size = 13;
    static constexpr uint32_t kDetectionBands = 4;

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
    size_t getPreferredBlockSize() const override { return 65536; }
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

    struct Slot {
        SampleDataPtr data;
        Vamp::RealTime timestamp;
    };

    FeatureSet detectTransients(Vamp::RealTime blockTime, const engine::SampleData* history,
                                const engine::SampleData* analysed,
                                const engine::SampleData* following);
    void clearDetectionStart();

    Vamp::RealTime mLastOnsetTime; // of the last reported onset; one sample before 0 at start
    uint64_t mFramesPerBlock = 0;  // analysed part of each block; 0 until initialised
    float mSampleRate;             // copy of the input rate, for the filter design
    dsp::FFTComplexBase mFft;      // owned by the bank's user; the bank refers to it
    engine::FftFilterBank mFilterBank;
    int32_t mBlockCount = 0;       // blocks received since initialise or reset
    int32_t mCurrentSlot = 0;      // 0, 1 or 2: the slot the next block goes into
    Slot mBlocks[3];
    SampleDataPtr mBandSignals;    // the filter bank's output for the analysed block
    engine::AlignedFloatArray mDetectionValues; // per step of a block: the detection value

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
