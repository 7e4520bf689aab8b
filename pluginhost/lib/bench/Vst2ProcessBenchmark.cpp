// What the VST2 adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the VST2 test
// plug-in doing nothing, against the same round trip with a test-format instance of the
// same buses and parameters, measured in the same run, interleaved in rounds. The audio
// thread's allocations during the VST2 blocks are counted, and a block of 600 events
// must grow the thread's event list once. Beside it, the adapter's own time per block in
// this process against one copy of the block's audio.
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
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"
#include "support/WatchedAllocations.h"
#include "ProcessRoundTrip.h"
#include "vst2/Vst2EventBuffer.h"
#include "vst2/Vst2PluginApi.h"
#include "vst2/Vst2PluginInstance.h"

namespace {

using namespace process_round_trip;

constexpr int32_t TEST_FORMAT_ID = 1;
constexpr int32_t VST2_ID = 2;
constexpr int GROWING_EVENTS = 600;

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
    Vst2PluginApi::get();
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
        std::fprintf(stderr, "VST2 process: no X display (%s)\n", e.getMessage().getStdString().c_str());
        return 1;
    }
    int result = 0;
    {
        TestEngine engine(1);
        base::core::SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
        if (!handler) {
            std::fprintf(stderr, "VST2 process: the host end did not connect\n");
            return 1;
        }
        // The VST2 instance first: making a test-format instance puts the test formats in
        // place of the real ones. A synth, so that it takes the events, journaling nothing.
        std::string const vst2Path = testBinaryDirectory() + "/TestVst2Plugin.so";
        setenv("TEST_VST2_CONFIG", "flags=272;params=32;quiet=1", 1);
        base::core::SmartPtr<PluginInstance> vst2;
        try {
            vst2 = host->createPluginInstance(VST2_ID, PluginApi::VST2, base::core::String(vst2Path.c_str()),
                                              base::core::String(), 48000, FRAMES, true, 0, base::core::String(),
                                              base::core::String());
        } catch (base::core::Exception const& e) {
            std::fprintf(stderr, "VST2 process: %s\n", e.getMessage().getStdString().c_str());
            return 1;
        }
        auto* vst2Instance = dynamic_cast<Vst2PluginInstance*>(vst2.get());
        if (vst2Instance == nullptr) {
            std::fprintf(stderr, "VST2 process: the VST2 format is not in place\n");
            return 1;
        }
        TestFormat::createAndFinish(*host, *handler, TEST_FORMAT_ID, "bench.noop");
        vst2->activate();
        vst2->finishInitialization(*handler);
        vst2->sendInitialNotifications();
        handler->startAudioThread(0);
        engine.acceptWorker(0);
        engine.command(0, 0, 0, TEST_FORMAT_ID);
        engine.command(0, 0, 0, VST2_ID);
        uint8_t* const block = engine.getBlock(0);
        fillBlock(block);

        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        std::vector<double> warmUp;
        roundTrips(out, in, TEST_FORMAT_ID, warmUp);
        roundTrips(out, in, VST2_ID, warmUp);

        std::vector<double> testFormatMicros;
        std::vector<double> vst2Micros;
        for (int round = 0; round < ROUNDS; ++round) {
            roundTrips(out, in, TEST_FORMAT_ID, testFormatMicros);
            watched_allocations::watch(sAudioThread.load());
            roundTrips(out, in, VST2_ID, vst2Micros);
            watched_allocations::watch(0);
        }
        int const allocations = watched_allocations::count();
        watched_allocations::reset();
        // More events than the list holds: it grows once, to twice its room (through
        // realloc, not counted with the operator new allocations).
        uint32_t const capacityBefore = Vst2EventBuffer::getThreadBuffer(0)->getCapacity();
        fillBlock(block, GROWING_EVENTS);
        std::vector<double> growing;
        watched_allocations::watch(sAudioThread.load());
        roundTrips(out, in, VST2_ID, growing);
        watched_allocations::watch(0);
        int const growingAllocations = watched_allocations::count();
        uint32_t const capacityAfter = Vst2EventBuffer::getThreadBuffer(0)->getCapacity();
        fillBlock(block);
        engine.command(0, 1, 0, TEST_FORMAT_ID);
        engine.command(0, 1, 0, VST2_ID);

        double const baseMedian = percentile(testFormatMicros, 50);
        double const baseP99 = percentile(testFormatMicros, 99);
        double const vst2Median = percentile(vst2Micros, 50);
        double const vst2P99 = percentile(vst2Micros, 99);
        double const medianRatio = vst2Median / baseMedian;
        double const p99Ratio = vst2P99 / baseP99;
        std::printf("process round trip through a remote audio thread (%d frames, %d events, %d parameter records), "
                    "VST2 no-op plug-in vs test-format instance, %d round trips each:\n",
                    FRAMES, EVENTS, PARAMETERS, ROUNDS * ROUND_TRIPS);
        std::printf("  median %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", medianRatio, vst2Median, baseMedian);
        std::printf("  p99    %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", p99Ratio, vst2P99, baseP99);
        std::printf("  allocations on the audio thread in the VST2 blocks: %d, target 0\n", allocations);
        std::printf("  %d events in a block, %d times: event list room %u -> %u, %d further allocations, target one growth "
                    "to %u and none\n",
                    GROWING_EVENTS, ROUND_TRIPS, capacityBefore, capacityAfter, growingAllocations, 2 * capacityBefore);

        double adapterNanos = 0;
        double copyNanos = 0;
        adapterTime(*vst2Instance, block, adapterNanos, copyNanos);
        std::printf("  the adapter's own block in-process: %.0f ns, one copy of the block's audio: %.0f ns (%.1fx)\n",
                    adapterNanos, copyNanos, adapterNanos / copyNanos);
        bool const grewOnce = capacityAfter == 2 * capacityBefore && growingAllocations == 0;
        result = medianRatio <= 1.05 && p99Ratio <= 1.05 && allocations == 0 && grewOnce ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        host->destroyPluginInstance(*host->getPluginInstance(VST2_ID));
        host->destroyPluginInstance(*host->getPluginInstance(TEST_FORMAT_ID));
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}
