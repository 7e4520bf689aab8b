// Detection quality on synthetic audio with sample-exact onsets, through the real plug-in
// library loaded by the host SDK, with the default parameters.
#include "TestAudio.h"
#include "TestHost.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace onsetrix_test {
namespace {

// Each OnsetKind runs as its own test case, and the search path is set before the body loads the
// plug-in.
class OnsetQualityTest : public ::testing::TestWithParam<OnsetKind> {
protected:
    void SetUp() override
    {
        useVampPath(ONSETRIX_PLUGIN_DIR);
    }
};

TEST_P(OnsetQualityTest, FindsEveryOnsetAtItsFoot)
{
    const OnsetKind kind = GetParam();
    const TestSignal signal = makeOnsetSignal(kind, 90.0, 1234 + unsigned(kind));
    auto plugin = loadPlugin("onsetrix1:Onsetrix1", signal.sampleRate);
    ASSERT_TRUE(plugin);
    const HostRun run = runPlugin(*plugin, signal.samples);

    std::vector<double> truth;
    // Frames become seconds, the unit of the reported times: frame 22050 at 44100 Hz is 0.5.
    for (int64_t frame : signal.onsets)
        truth.push_back(double(frame) / signal.sampleRate);
    const OnsetScore score = scoreOnsets(truth, run.times);
    RecordProperty("fMeasure", std::to_string(score.fMeasure));
    std::printf("%s: %zu onsets, %d matched, %d missed, %d spurious, F %.4f, "
                "mean error %.2f ms (signed %.2f ms)\n",
                toString(kind), truth.size(), score.matched, score.missed, score.spurious,
                score.fMeasure, score.meanAbsoluteError * 1000, score.meanSignedError * 1000);
    // With the usual F measure, 2 * matched / (2 * matched + missed + spurious), 100 onsets with 5
    // missed give 190 / 195 = 0.974 and pass; a sixth miss gives 0.969 and fails.
    EXPECT_GE(score.fMeasure, 0.97);
    // In seconds, so 5 ms. The absolute error is bounded because early and late detections cancel
    // in the signed one.
    EXPECT_LE(score.meanAbsoluteError, 0.005);
}

INSTANTIATE_TEST_SUITE_P(Kinds, OnsetQualityTest,
                         ::testing::Values(OnsetKind::Click, OnsetKind::Pluck, OnsetKind::NoiseBurst),
                         [](const auto& info) {
                             // Test names must be unique within a suite, so a further kind needs
                             // its own case here instead of falling into the default.
                             switch (info.param) {
                             case OnsetKind::Click: return std::string("Clicks");
                             case OnsetKind::Pluck: return std::string("Plucks");
                             default: return std::string("NoiseBursts");
                             }
                         });

} // namespace
} // namespace onsetrix_test
