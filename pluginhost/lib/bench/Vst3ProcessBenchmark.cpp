// What the VST3 adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the VST3 test
// plug-in doing nothing but passing its audio, against the same round trip with a
// test-format instance of the same buses and parameters, measured in the same run,
// interleaved in rounds. The audio thread's allocations during the VST3 blocks are
// counted. Beside it, the adapter's own time per block in this process against one copy
// of the block's audio.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/PluginApi.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/RemotePluginHostProxyHandler.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"
#include "ProcessBenchmarkSupport.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"
#include "support/WatchedAllocations.h"
#include "support/vst3/TestVst3Plugin.h"
#include "vst3/Vst3PluginApi.h"
#include "vst3/Vst3PluginInstance.h"

namespace {

using namespace process_benchmark;

constexpr int32_t TEST_FORMAT_ID = 1;
constexpr int32_t VST3_ID = 2;

std::atomic<pthread_t> sAudioThread{0};

// The VST3 instance's own block in this process (bound to block 0 here) against one copy
// of the block's audio, in nanoseconds per block (medians of many blocks).
void adapterTime(Vst3PluginInstance& instance, uint8_t* block, double& adapterNanos, double& copyNanos)
{
    std::vector<double> adapter;
    std::vector<double> copy;
    std::vector<float> target(2 * FRAMES);
    instance.getAudioContext()->setAudioThreadIndex(0);
    for (int i = 0; i < ROUNDS * ROUND_TRIPS; ++i) {
        Clock::time_point start = Clock::now();
        instance.processAudio(FRAMES, false);
        adapter.push_back(elapsedNanos(start));
        start = Clock::now();
        std::memcpy(target.data(), block + Block::INPUT_CHANNELS, FRAMES * sizeof(float));
        std::memcpy(target.data() + FRAMES, block + Block::INPUT_CHANNELS + Block::CHANNEL_BYTES, FRAMES * sizeof(float));
        asm volatile("" : : "r"(target.data()) : "memory");
        copy.push_back(elapsedNanos(start));
    }
    instance.getAudioContext()->clearAudioThreadIndex();
    adapterNanos = percentile(adapter, 50);
    copyNanos = percentile(copy, 50);
}

} // namespace

int main()
{
    stayOnThisProcessor();
    ensureDisplay();
    // The format registers itself from the library's loader object; naming it links it in.
    Vst3PluginApi::getInstance();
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
        std::fprintf(stderr, "VST3 process: no X display (%s)\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    int result = 0;
    {
        TestEngine engine(1);
        base::core::SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
        if (!handler) {
            std::fprintf(stderr, "VST3 process: the host end did not connect\n");
            return 1;
        }
        // The VST3 instance first: making a test-format instance puts the test formats in
        // place of the real ones. An instrument, so that it takes the events, journaling nothing.
        std::string const vst3Path = testVst3BundlePath();
        std::string const classId = testVst3ClassId("benchnoop");
        setenv("TONVIK_TEST_VST3_CLASSES", "benchnoop|Instrument|evin=1/params=32/quiet", 1);
        base::core::SmartPtr<PluginInstance> vst3;
        try {
            vst3 = host->createPluginInstance(VST3_ID, PluginApi::VST3, base::core::String(vst3Path.c_str()),
                                              base::core::String(classId.c_str()), 48000, FRAMES, true, 0, base::core::String(),
                                              base::core::String());
        } catch (base::core::Exception const& e) {
            std::fprintf(stderr, "VST3 process: %s\n", e.getMessage().getStdString().c_str());
            return 1;
        }
        auto* vst3Instance = dynamic_cast<Vst3PluginInstance*>(vst3.get());
        if (vst3Instance == nullptr) {
            std::fprintf(stderr, "VST3 process: the VST3 format is not in place\n");
            return 1;
        }
        TestFormat::createAndFinish(*host, *handler, TEST_FORMAT_ID, "bench.noop");
        vst3->activate();
        vst3->finishInitialization(*handler);
        vst3->sendInitialNotifications();
        handler->startAudioThread(0);
        engine.acceptWorker(0);
        engine.command(0, 0, 0, TEST_FORMAT_ID);
        engine.command(0, 0, 0, VST3_ID);
        uint8_t* const block = engine.getBlock(0);
        fillBlock(block);

        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        std::vector<double> warmUp;
        roundTrips(out, in, TEST_FORMAT_ID, warmUp);
        roundTrips(out, in, VST3_ID, warmUp);

        std::vector<double> testFormatMicros;
        std::vector<double> vst3Micros;
        for (int round = 0; round < ROUNDS; ++round) {
            roundTrips(out, in, TEST_FORMAT_ID, testFormatMicros);
            watched_allocations::watch(sAudioThread.load());
            roundTrips(out, in, VST3_ID, vst3Micros);
            watched_allocations::watch(0);
        }
        int const allocations = watched_allocations::count();
        watched_allocations::reset();
        // While the instance still processes, so that the plug-in is called.
        double adapterNanos = 0;
        double copyNanos = 0;
        adapterTime(*vst3Instance, block, adapterNanos, copyNanos);
        // Where the adapter's block goes: the same block without its events, without its
        // parameter records, and with neither.
        double withoutEvents = 0;
        double withoutRecords = 0;
        double empty = 0;
        double ignored = 0;
        fillBlock(block, 0);
        adapterTime(*vst3Instance, block, withoutEvents, ignored);
        Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
        adapterTime(*vst3Instance, block, empty, ignored);
        fillBlock(block);
        Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
        adapterTime(*vst3Instance, block, withoutRecords, ignored);
        engine.command(0, 1, 0, TEST_FORMAT_ID);
        engine.command(0, 1, 0, VST3_ID);

        double const baseMedian = percentile(testFormatMicros, 50);
        double const baseP99 = percentile(testFormatMicros, 99);
        double const vst3Median = percentile(vst3Micros, 50);
        double const vst3P99 = percentile(vst3Micros, 99);
        double const medianRatio = vst3Median / baseMedian;
        double const p99Ratio = vst3P99 / baseP99;
        std::printf("process round trip through a remote audio thread (%d frames, %d events, %d parameter records), "
                    "VST3 no-op plug-in vs test-format instance, %d round trips each:\n",
                    FRAMES, EVENTS, PARAMETERS, ROUNDS * ROUND_TRIPS);
        std::printf("  median %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", medianRatio, vst3Median, baseMedian);
        std::printf("  p99    %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", p99Ratio, vst3P99, baseP99);
        std::printf("  allocations on the audio thread in the VST3 blocks: %d, target 0\n", allocations);
        std::printf("  the adapter's own block in-process: %.0f ns, one copy of the block's audio: %.0f ns (%.1fx)\n",
                    adapterNanos, copyNanos, adapterNanos / copyNanos);
        std::printf("  of it: %.0f ns without the %d events, %.0f ns without the %d parameter records, %.0f ns with neither\n",
                    withoutEvents, EVENTS, withoutRecords, PARAMETERS, empty);

        result = medianRatio <= 1.05 && p99Ratio <= 1.05 && allocations == 0 ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        host->destroyPluginInstance(*host->getPluginInstance(VST3_ID));
        host->destroyPluginInstance(*host->getPluginInstance(TEST_FORMAT_ID));
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}
