// The plug-in class in process: parameters, calling order, reset and robustness.
#include "OnsetrixOld.h"
#include "TestAudio.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

namespace {

using onsetrix_test::OnsetKind;

struct Detection {
    std::vector<Vamp::RealTime> times;
    std::vector<float> values;
    bool firstCallAnswered = false;
};

void collect(const Vamp::Plugin::FeatureSet& set, Detection& into)
{
    for (const auto& [output, list] : set) {
        EXPECT_EQ(output, 0);
        for (const auto& feature : list) {
            EXPECT_TRUE(feature.hasTimestamp);
            EXPECT_FALSE(feature.hasDuration);
            EXPECT_EQ(feature.values.size(), 1u);
            EXPECT_TRUE(feature.label.empty());
            into.times.push_back(feature.timestamp);
            into.values.push_back(feature.values.at(0));
        }
    }
}

// Feeds `samples` in blocks (the last padded with zeros) after an initialise the caller did.
Detection feed(OnsetrixOld& plugin, const std::vector<float>& samples, size_t blockSize,
               size_t stepSize)
{
    Detection result;
    std::vector<float> block(blockSize);
    const auto rate = static_cast<unsigned int>(plugin.getInputSampleRate());
    for (size_t frame = 0; frame < samples.size(); frame += stepSize) {
        std::fill(block.begin(), block.end(), 0.0f);
        std::copy_n(samples.begin() + long(frame), std::min(blockSize, samples.size() - frame),
                    block.begin());
        const float* channels[1] = {block.data()};
        const size_t before = result.times.size();
        collect(plugin.process(channels, Vamp::RealTime::frame2RealTime(long(frame), rate)), result);
        if (frame == 0)
            result.firstCallAnswered = result.times.size() > before;
    }
    collect(plugin.getRemainingFeatures(), result);
    return result;
}

Detection detect(OnsetrixOld& plugin, const std::vector<float>& samples, size_t blockSize = 65536,
                 size_t stepSize = 0)
{
    if (stepSize == 0)
        stepSize = blockSize;
    EXPECT_TRUE(plugin.initialise(1, stepSize, blockSize));
    return feed(plugin, samples, blockSize, stepSize);
}

std::vector<double> seconds(const std::vector<Vamp::RealTime>& times)
{
    std::vector<double> out;
    for (const auto& t : times)
        out.push_back(t.sec + t.nsec * 1e-9);
    return out;
}

std::vector<double> truthOf(const onsetrix_test::TestSignal& signal)
{
    std::vector<double> out;
    for (int64_t frame : signal.onsets)
        out.push_back(double(frame) / signal.sampleRate);
    return out;
}

TEST(OnsetrixOldTest, ParametersAreReadAndWrittenByIdentifier)
{
    OnsetrixOld plugin(44100.0f);
    EXPECT_EQ(plugin.getParameter("RaiseThreshold"), 12.0f);
    EXPECT_EQ(plugin.getParameter("NoiseFloor"), -60.0f);
    EXPECT_FLOAT_EQ(plugin.getNoiseFloorLevel(), 0.001f);
    EXPECT_EQ(plugin.getParameter("Unknown"), 0.0f);

    plugin.setParameter("NoiseFloor", -40.0f);
    EXPECT_EQ(plugin.getParameter("NoiseFloor"), -40.0f);
    EXPECT_FLOAT_EQ(plugin.getNoiseFloorLevel(), 0.01f);
    plugin.setParameter("RaiseThreshold", 150.0f); // no range check
    EXPECT_EQ(plugin.getParameter("RaiseThreshold"), 150.0f);
    plugin.setParameter("Unknown", 5.0f);
    EXPECT_EQ(plugin.getParameter("Unknown"), 0.0f);

    const auto parameters = plugin.getParameterDescriptors();
    ASSERT_EQ(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].identifier, "RaiseThreshold");
    EXPECT_EQ(parameters[1].identifier, "NoiseFloor");
    const auto outputs = plugin.getOutputDescriptors();
    ASSERT_EQ(outputs.size(), 1u);
    EXPECT_EQ(outputs[0].sampleType, Vamp::Plugin::OutputDescriptor::VariableSampleRate);
    EXPECT_EQ(outputs[0].sampleRate, 44100.0f);
    EXPECT_FALSE(outputs[0].hasKnownExtents);
    EXPECT_EQ(outputs[0].maxValue, 2.0f);
}

TEST(OnsetrixOldTest, RefusesAnythingButOneChannel)
{
    OnsetrixOld plugin(44100.0f);
    EXPECT_FALSE(plugin.initialise(2, 1024, 1024));
    EXPECT_FALSE(plugin.initialise(0, 1024, 1024));
    EXPECT_TRUE(plugin.initialise(1, 1024, 1024));
}

TEST(OnsetrixOldTest, RefusesSampleRatesItCannotTimeStamp)
{
    // Time stamps divide by the rate truncated to an unsigned integer: a host's rate below
    // 1 Hz, not a number or beyond that integer must neither crash nor run.
    for (float rate : {0.0f, 0.5f, -44100.0f, NAN, INFINITY, 4294967296.0f}) {
        OnsetrixOld plugin(rate);
        EXPECT_FALSE(plugin.initialise(1, 1024, 1024)) << rate;
        plugin.reset();
    }
}

TEST(OnsetrixOldTest, ProcessBeforeInitialiseReportsAnErrorEveryTime)
{
    std::vector<float> block(1024, 0.5f);
    const float* channels[1] = {block.data()};
    for (bool initialiseWithStepZero : {false, true}) {
        OnsetrixOld plugin(44100.0f);
        if (initialiseWithStepZero) {
            EXPECT_TRUE(plugin.initialise(1, 0, 1024));
        }
        for (int call = 0; call < 2; ++call) {
            testing::internal::CaptureStderr();
            const auto features = plugin.process(channels, Vamp::RealTime::zeroTime);
            EXPECT_EQ(testing::internal::GetCapturedStderr(),
                      "ERROR: OnsetrixOld::process: OnsetrixOld has not been initialised\n");
            EXPECT_TRUE(features.empty());
        }
        EXPECT_TRUE(plugin.getRemainingFeatures().empty());
    }
}

TEST(OnsetrixOldTest, FeaturesArriveOneBlockLateWithTheTimesOfTheirAudio)
{
    onsetrix_test::TestSignal signal = onsetrix_test::makeOnsetSignal(OnsetKind::Click, 6.0, 5);
    OnsetrixOld plugin(44100.0f);
    const Detection detection = detect(plugin, signal.samples);
    EXPECT_FALSE(detection.firstCallAnswered); // the first block holds 0.5 s and 1.x s onsets
    const auto score = onsetrix_test::scoreOnsets(truthOf(signal), seconds(detection.times));
    EXPECT_EQ(score.missed, 0);
    EXPECT_EQ(score.spurious, 0);
    for (size_t i = 1; i < detection.times.size(); ++i)
        EXPECT_GT(detection.times[i], detection.times[i - 1]);
    for (float value : detection.values) {
        EXPECT_GT(value, 0.12f);
        EXPECT_LE(value, 2.0f);
    }
}

// A burst out of digital silence rises by more than 2 in all four bands: reported as 2.
TEST(OnsetrixOldTest, StrengthIsCappedAtTwo)
{
    std::vector<float> samples(44100 * 3, 0.0f);
    std::mt19937 rng(8);
    std::uniform_real_distribution<float> dist(-0.9f, 0.9f);
    for (int i = 0; i < 400; ++i)
        samples[size_t(44100 + i)] = dist(rng);
    OnsetrixOld plugin(44100.0f);
    const Detection detection = detect(plugin, samples);
    ASSERT_EQ(detection.times.size(), 1u);
    EXPECT_EQ(detection.values[0], 2.0f);
}

TEST(OnsetrixOldTest, SilenceAndSteadyNoiseReportNothing)
{
    OnsetrixOld plugin(44100.0f);
    EXPECT_TRUE(detect(plugin, std::vector<float>(44100 * 5, 0.0f)).times.empty());
    std::vector<float> hum(44100 * 5);
    for (size_t i = 0; i < hum.size(); ++i)
        hum[i] = 0.0004f * std::sin(float(i) * 0.05f);
    OnsetrixOld other(44100.0f);
    EXPECT_TRUE(detect(other, hum).times.empty());
}

TEST(OnsetrixOldTest, OnsetsNearTheStartAreNeverReportedBeforeTimeZero)
{
    for (int start : {0, 200, 13230}) {
        std::vector<float> samples(44100 * 3, 0.0f);
        for (int i = 0; i < 40000; ++i)
            samples[size_t(start + i)] = 0.8f * std::sin(float(i) * 0.3f) * std::exp(-float(i) / 3000.0f);
        OnsetrixOld plugin(44100.0f);
        const Detection detection = detect(plugin, samples);
        for (const auto& t : detection.times)
            EXPECT_GE(t, Vamp::RealTime::zeroTime) << start;
        if (start > 10000) {
            ASSERT_EQ(detection.times.size(), 1u);
            EXPECT_NEAR(detection.times[0].sec + detection.times[0].nsec * 1e-9, start / 44100.0, 0.005);
        }
    }
}

// After reset the same audio from time 0 gives what a fresh instance gives.
TEST(OnsetrixOldTest, ResetStartsAFreshRun)
{
    onsetrix_test::TestSignal signal = onsetrix_test::makeOnsetSignal(OnsetKind::NoiseBurst, 8.0, 9);
    OnsetrixOld fresh(44100.0f);
    const Detection expected = detect(fresh, signal.samples);
    ASSERT_GE(expected.times.size(), 5u);

    OnsetrixOld reused(44100.0f);
    detect(reused, signal.samples);
    // A run cut off in the middle of an event leaves its state half way.
    std::vector<float> partial(signal.samples.begin(), signal.samples.begin() + 3 * 65536 + 1000);
    feed(reused, partial, 65536, 65536);
    reused.reset();
    const Detection again = feed(reused, signal.samples, 65536, 65536);
    EXPECT_EQ(again.times, expected.times);
    EXPECT_EQ(again.values, expected.values);
}

// Non-finite samples count as zeros and leave the rest of the run as it was.
TEST(OnsetrixOldTest, NonFiniteSamplesDoNotPoisonTheRun)
{
    onsetrix_test::TestSignal signal = onsetrix_test::makeOnsetSignal(OnsetKind::Click, 12.0, 21);
    std::vector<float> spoiled = signal.samples;
    // Into the quiet stretch just before the second onset.
    const int64_t at = signal.onsets.at(1) - 2000;
    spoiled[size_t(at)] = std::numeric_limits<float>::quiet_NaN();
    spoiled[size_t(at + 10)] = std::numeric_limits<float>::infinity();
    spoiled[size_t(at + 20)] = -std::numeric_limits<float>::infinity();
    OnsetrixOld clean(44100.0f);
    OnsetrixOld plugin(44100.0f);
    const Detection expected = detect(clean, signal.samples);
    const Detection detection = detect(plugin, spoiled);
    ASSERT_EQ(detection.times.size(), expected.times.size());
    for (size_t i = 0; i < detection.times.size(); ++i) {
        EXPECT_TRUE(std::isfinite(detection.values[i]));
        EXPECT_NEAR((detection.times[i] - expected.times[i]).msec(), 0, 2) << i;
    }
}

// Floor settings far outside the advertised range keep the arithmetic finite: the run
// still reports finite onsets (or none, for a floor above every level).
TEST(OnsetrixOldTest, ExtremeNoiseFloorsKeepTheArithmeticFinite)
{
    onsetrix_test::TestSignal signal = onsetrix_test::makeOnsetSignal(OnsetKind::Click, 6.0, 4);
    for (float db : {-1000.0f, -300.0f, 300.0f, 1000.0f, std::numeric_limits<float>::infinity(),
                     -std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()}) {
        OnsetrixOld plugin(44100.0f);
        plugin.setParameter("NoiseFloor", db);
        EXPECT_GT(plugin.getNoiseFloorLevel(), 0.0f) << db;
        EXPECT_TRUE(std::isfinite(plugin.getNoiseFloorLevel())) << db;
        const Detection detection = detect(plugin, signal.samples);
        for (float value : detection.values)
            EXPECT_TRUE(std::isfinite(value)) << db;
        if (db < 0.0f) { // a floor below every level finds the onsets
            EXPECT_GE(detection.times.size(), signal.onsets.size()) << db;
        } else if (db > 0.0f) {
            EXPECT_TRUE(detection.times.empty()) << db;
        }
    }
}

// The host chooses the block size and step. Whatever it chooses, from one frame up, with a
// last partial block and with blocks that overlap (step below the block size), the run
// must find what the preferred size finds: the same onsets, within a frame, with the same
// strengths.
TEST(OnsetrixOldTest, BlockSizesAndStepsFindTheSameOnsets)
{
    struct Case {
        size_t block;
        size_t step;
    };
    const Case cases[] = {
        {1, 1},       {7, 7},       {8, 8},           {64, 64},       {255, 255},   {1024, 1024},
        {7937, 7937}, {8192, 8192}, {100000, 100000}, {16384, 4096}, {4096, 2048}, {255, 100},
    };
    for (OnsetKind kind : {OnsetKind::Click, OnsetKind::Pluck, OnsetKind::NoiseBurst}) {
        // About 50 onsets, the last block partial for the sizes here, and the last event
        // more than half a second before the end, so that the zeros padding the last block
        // cannot decide about a final onset.
        onsetrix_test::TestSignal signal =
            onsetrix_test::makeOnsetSignal(kind, 31.0, 61 + unsigned(kind));
        signal.samples.resize(signal.samples.size() - 12345);
        const auto truth = truthOf(signal);

        OnsetrixOld reference(44100.0f);
        const Detection expected = detect(reference, signal.samples, 65536);
        const auto score = onsetrix_test::scoreOnsets(truth, seconds(expected.times));
        EXPECT_GE(score.fMeasure, 0.97) << toString(kind);
        EXPECT_LE(score.meanAbsoluteError, 0.005) << toString(kind);

        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << toString(kind) << ", block " << c.block
                                            << ", step " << c.step);
            OnsetrixOld plugin(44100.0f);
            const Detection detection = detect(plugin, signal.samples, c.block, c.step);
            EXPECT_EQ(detection.times.size(), expected.times.size());
            const size_t common = std::min(detection.times.size(), expected.times.size());
            for (size_t i = 0; i < common; ++i) {
                const double apart = std::abs(seconds({detection.times[i] - expected.times[i]})[0]);
                EXPECT_LE(apart, 1.0 / 44100.0) << "onset " << i;
                EXPECT_EQ(detection.values[i], expected.values[i]) << "onset " << i;
            }
        }
    }
}

} // namespace
