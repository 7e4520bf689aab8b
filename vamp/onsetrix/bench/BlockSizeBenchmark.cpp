// Times the plug-in library, loaded through the Vamp host SDK as hosts load it, on ten
// minutes of generated plucks at one frame per block against its preferred block size
// measured in the same run. Prints both as multiples of real time and their ratio, and
// the goal (one frame per block still faster than real time) with its verdict; exits
// with 2 when it is missed.
#include "TestAudio.h"
#include "TestHost.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

constexpr double kSeconds = 600.0;

double bestSeconds(const onsetrix_test::TestSignal& signal, size_t blockSize, size_t& onsets)
{
    double best = 1e300;
    for (int round = 0; round < 3; ++round) {
        auto plugin = onsetrix_test::loadPlugin("onsetrix1:Onsetrix1", signal.sampleRate);
        if (!plugin) {
            std::fprintf(stderr, "onsetrix1:Onsetrix1 not found in %s\n", ONSETRIX_PLUGIN_DIR);
            std::exit(1);
        }
        const auto start = std::chrono::steady_clock::now();
        const onsetrix_test::HostRun run = onsetrix_test::runPlugin(*plugin, signal.samples, {}, blockSize);
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(end - start).count());
        onsets = run.times.size();
    }
    return best;
}

} // namespace

int main()
{
    onsetrix_test::useVampPath(ONSETRIX_PLUGIN_DIR);
    const onsetrix_test::TestSignal signal =
        onsetrix_test::makeOnsetSignal(onsetrix_test::OnsetKind::Pluck, kSeconds, 7);
    size_t preferredOnsets = 0;
    size_t singleOnsets = 0;
    const double preferred = bestSeconds(signal, 65536, preferredOnsets);
    const double single = bestSeconds(signal, 1, singleOnsets);
    std::printf("onsetrix1, 10 min of audio, blocks of 65536 frames (baseline): %.3f s, %.0fx real time, %zu onsets\n",
                preferred, kSeconds / preferred, preferredOnsets);
    std::printf("onsetrix1, 10 min of audio, blocks of 1 frame: %.3f s, %.1fx real time, %zu onsets\n",
                single, kSeconds / single, singleOnsets);
    bool const met = kSeconds / single > 1;
    std::printf("block size 1 time / block size 65536 time: %.2f; real time / block size 1 time: %.1f (goal > 1) %s\n",
                single / preferred, kSeconds / single, met ? "met" : "MISSED");
    return met ? 0 : 2;
}
