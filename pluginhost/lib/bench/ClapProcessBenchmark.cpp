// What the CLAP adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the no-op CLAP
// test plug-in, against the same round trip with a test-format instance of the same
// buses and parameters, measured in the same run, interleaved in rounds. The audio
// thread's allocations during the CLAP blocks are counted. Beside it, the adapter's own
// time per block in this process against one copy of the block's audio.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "clap/ClapPluginApi.h"
#include "clap/ClapPluginInstance.h"
#include "plugin/PluginApi.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/RemotePluginHostProxyHandler.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"
#include "support/WatchedAllocations.h"
#include "ProcessRoundTrip.h"

namespace {

using namespace process_round_trip;

constexpr int32_t TEST_FORMAT_ID = 1;
constexpr int32_t CLAP_ID = 2;

std::atomic<pthread_t> sAudioThread{0};

} // namespace

int main()
{
    // Every thread runs on the processor the benchmark started on, so that both paths
    // make the same switches and thread placement does not decide the figures.
    cpu_set_t processor;
    CPU_ZERO(&processor);
    CPU_SET(std::max(sched_getcpu(), 0), &processor);
    sched_setaffinity(0, sizeof(processor), &processor);
    ensureDisplay();
    // The format registers itself from the library's loader object; naming it links it in.
    ClapPluginApi::get();
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {2};
    behaviour.outputBuses = {2};
    behaviour.eventInput = true;
    behaviour.quietProcess = true;
    for (uint32_t id = 0; id < PARAMETERS; ++id) {
        behaviour.parameters.push_back({id, "Param"});
    }
    behaviour.onProcess = [](TestFormatInstance&) { sAudioThread.store(pthread_self()); };
    TestFormat::define("bench.noop", behaviour);

    base::core::SmartPtr<PluginHost> host;
    try {
        host = PluginHost::create();
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "CLAP process: no X display (%s)\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    int result = 0;
    {
        TestEngine engine(1);
        base::core::SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
        if (!handler) {
            std::fprintf(stderr, "CLAP process: the host end did not connect\n");
            return 1;
        }
        // The CLAP instance first: making a test-format instance puts the test formats in
        // place of the real ones.
        std::string const clapPath = testBinaryDirectory() + "/TestClapPlugin.clap";
        base::core::SmartPtr<PluginInstance> clap;
        try {
            clap = host->createPluginInstance(CLAP_ID, PluginApi::CLAP, base::core::String(clapPath.c_str()),
                                              base::core::String("tonvik.test.noop/ain=2/aout=2"), 48000, FRAMES,
                                              true, 0, base::core::String(), base::core::String());
        } catch (base::core::Exception const& e) {
            std::fprintf(stderr, "CLAP process: %s\n", e.getMessage().getStdString().c_str());
            return 1;
        }
        auto* clapInstance = dynamic_cast<ClapPluginInstance*>(clap.get());
        if (clapInstance == nullptr) {
            std::fprintf(stderr, "CLAP process: the CLAP format is not in place\n");
            return 1;
        }
        TestFormat::createAndFinish(*host, *handler, TEST_FORMAT_ID, "bench.noop");
        clap->activate();
        clap->finishInitialization(*handler);
        clap->sendInitialNotifications();
        handler->startAudioThread(0);
        engine.acceptWorker(0);
        engine.command(0, 0, 0, TEST_FORMAT_ID);
        engine.command(0, 0, 0, CLAP_ID);
        uint8_t* const block = engine.getBlock(0);
        fillBlock(block);

        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        std::vector<double> warmUp;
        roundTrips(out, in, TEST_FORMAT_ID, warmUp);
        roundTrips(out, in, CLAP_ID, warmUp);

        std::vector<double> testFormatMicros;
        std::vector<double> clapMicros;
        for (int round = 0; round < ROUNDS; ++round) {
            roundTrips(out, in, TEST_FORMAT_ID, testFormatMicros);
            watched_allocations::watch(sAudioThread.load());
            roundTrips(out, in, CLAP_ID, clapMicros);
            watched_allocations::watch(0);
        }
        engine.command(0, 1, 0, TEST_FORMAT_ID);
        engine.command(0, 1, 0, CLAP_ID);

        double const baseMedian = percentile(testFormatMicros, 50);
        double const baseP99 = percentile(testFormatMicros, 99);
        double const clapMedian = percentile(clapMicros, 50);
        double const clapP99 = percentile(clapMicros, 99);
        double const medianRatio = clapMedian / baseMedian;
        double const p99Ratio = clapP99 / baseP99;
        int const allocations = watched_allocations::count();
        std::printf("process round trip through a remote audio thread (%d frames, %d events, %d parameter records), "
                    "CLAP no-op plug-in vs test-format instance, %d round trips each:\n",
                    FRAMES, EVENTS, PARAMETERS, ROUNDS * ROUND_TRIPS);
        std::printf("  median %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", medianRatio, clapMedian, baseMedian);
        std::printf("  p99    %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", p99Ratio, clapP99, baseP99);
        std::printf("  allocations on the audio thread in the CLAP blocks: %d, target 0\n", allocations);

        double adapterNanos = 0;
        double copyNanos = 0;
        adapterTime(*clapInstance, block, adapterNanos, copyNanos);
        std::printf("  the adapter's own block in-process: %.0f ns, one copy of the block's audio: %.0f ns (%.1fx)\n",
                    adapterNanos, copyNanos, adapterNanos / copyNanos);
        result = medianRatio <= 1.05 && p99Ratio <= 1.05 && allocations == 0 ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        host->destroyPluginInstance(*host->getPluginInstance(CLAP_ID));
        host->destroyPluginInstance(*host->getPluginInstance(TEST_FORMAT_ID));
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}
