// What the CLAP adapter adds to a block: the process round trip through a remote audio
// thread (64 frames, 64 events and 32 parameter records per block) with the no-op CLAP
// test plug-in, against the same round trip with a test-format instance of the same
// buses and parameters, measured in the same run, interleaved block by block. The no-op
// plug-in never looks at its input events, as the test-format instance does no event
// work; beside it, the same plug-in reading all of them shows what the conversion costs. The audio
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

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Clock = std::chrono::steady_clock;

// Enough blocks that the p99 (the 2000th slowest of each) is a steady figure on a
// machine that is not idle.
constexpr int ROUNDS = 200;
constexpr int ROUND_TRIPS = 1000; // per round and instance
constexpr int FRAMES = 64;
constexpr int EVENTS = 64;
constexpr int PARAMETERS = 32;
constexpr int32_t TEST_FORMAT_ID = 1;
constexpr int32_t CLAP_ID = 2;
constexpr int32_t READING_CLAP_ID = 3; // the same plug-in reading every input event

std::atomic<pthread_t> sAudioThread{0};

double elapsedMicros(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

double elapsedNanos(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

// 64 MIDI controller events in time order and 32 parameter changes, and audio.
void fillBlock(uint8_t* block)
{
    for (int i = 0; i < EVENTS; ++i) {
        uint8_t* event = block + Block::INPUT_EVENTS + static_cast<std::size_t>(i) * Block::EVENT_SIZE;
        std::memset(event, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(event + Block::EVENT_KIND, Records::MIDI);
        Block::write<int16_t>(event + Block::EVENT_OFFSET, static_cast<int16_t>(i));
        event[Records::EVENT_MIDI_STATUS] = 0xB0;
        event[Records::EVENT_MIDI_STATUS + 1] = static_cast<uint8_t>(i);
        event[Records::EVENT_MIDI_STATUS + 2] = 64;
    }
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, EVENTS);
    for (int i = 0; i < PARAMETERS; ++i) {
        uint8_t* change = block + Block::PARAMETER_CHANGES + static_cast<std::size_t>(i) * Block::PARAMETER_CHANGE_SIZE;
        std::memset(change, 0, Block::PARAMETER_CHANGE_SIZE);
        Block::write<double>(change + Block::CHANGE_VALUE, i / 32.0);
        Block::write<int32_t>(change + Block::CHANGE_NOTE_ID, -1);
        Block::write<uint16_t>(change + Block::CHANGE_PARAMETER, static_cast<uint16_t>(i));
        Block::write<uint16_t>(change + Block::CHANGE_OFFSET, static_cast<uint16_t>(i * 2));
        Block::write<int8_t>(change + Block::CHANGE_KEY, -1);
        Block::write<int8_t>(change + Block::CHANGE_CHANNEL, -1);
    }
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, PARAMETERS);
    for (int c = 0; c < 2; ++c) {
        auto* channel = reinterpret_cast<float*>(block + Block::INPUT_CHANNELS + c * Block::CHANNEL_BYTES);
        for (int i = 0; i < FRAMES; ++i) {
            channel[i] = static_cast<float>(i) / FRAMES;
        }
    }
}

double roundTrip(base::core::OutputStream& out, base::core::InputStream& in, int32_t instanceId)
{
    Clock::time_point const start = Clock::now();
    out.writeByte(3);
    out.writeInt32(0);
    out.writeInt32(instanceId);
    out.writeInt32(FRAMES);
    out.writeBool(false);
    out.writeBool(false);
    out.flush();
    in.readInt32();
    return elapsedMicros(start);
}

void roundTrips(base::core::OutputStream& out, base::core::InputStream& in, int32_t instanceId,
                std::vector<double>& micros)
{
    for (int i = 0; i < ROUND_TRIPS; ++i) {
        micros.push_back(roundTrip(out, in, instanceId));
    }
}

// The CLAP instance's own block in this process (bound to block 0 here) against one copy
// of the block's audio, in nanoseconds per block (medians of many blocks).
void adapterTime(ClapPluginInstance& instance, uint8_t* block, double& adapterNanos, double& copyNanos)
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
        base::core::SmartPtr<PluginInstance> reading;
        try {
            clap = host->createPluginInstance(CLAP_ID, PluginApi::CLAP, base::core::String(clapPath.c_str()),
                                              base::core::String("tonvik.test.noop/ain=2/aout=2/noread"), 48000, FRAMES,
                                              true, 0, base::core::String(), base::core::String());
            reading = host->createPluginInstance(READING_CLAP_ID, PluginApi::CLAP, base::core::String(clapPath.c_str()),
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
        for (PluginInstance* instance : {clap.get(), reading.get()}) {
            instance->activate();
            instance->finishInitialization(*handler);
            instance->sendInitialNotifications();
        }
        handler->startAudioThread(0);
        engine.acceptWorker(0);
        engine.command(0, 0, 0, TEST_FORMAT_ID);
        engine.command(0, 0, 0, CLAP_ID);
        engine.command(0, 0, 0, READING_CLAP_ID);
        uint8_t* const block = engine.getBlock(0);
        fillBlock(block);

        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        std::vector<double> warmUp;
        roundTrips(out, in, TEST_FORMAT_ID, warmUp);
        roundTrips(out, in, CLAP_ID, warmUp);
        roundTrips(out, in, READING_CLAP_ID, warmUp);

        std::vector<double> testFormatMicros;
        std::vector<double> clapMicros;
        std::vector<double> readingMicros;
        testFormatMicros.reserve(ROUNDS * ROUND_TRIPS);
        clapMicros.reserve(ROUNDS * ROUND_TRIPS);
        readingMicros.reserve(ROUNDS * ROUND_TRIPS);
        // Block by block in turns, the first of the two compared ones alternating, so
        // that a disturbance of the machine (an interrupt, a neighbour's burst) falls on
        // both alike even at the p99.
        for (int i = 0; i < ROUNDS * ROUND_TRIPS; ++i) {
            if (i % 2 == 0) {
                testFormatMicros.push_back(roundTrip(out, in, TEST_FORMAT_ID));
            }
            watched_allocations::watch(sAudioThread.load());
            clapMicros.push_back(roundTrip(out, in, CLAP_ID));
            watched_allocations::watch(0);
            if (i % 2 != 0) {
                testFormatMicros.push_back(roundTrip(out, in, TEST_FORMAT_ID));
            }
            watched_allocations::watch(sAudioThread.load());
            readingMicros.push_back(roundTrip(out, in, READING_CLAP_ID));
            watched_allocations::watch(0);
        }
        engine.command(0, 1, 0, TEST_FORMAT_ID);
        engine.command(0, 1, 0, CLAP_ID);
        engine.command(0, 1, 0, READING_CLAP_ID);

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
        double const readingMedian = percentile(readingMicros, 50);
        std::printf("  the same plug-in reading its %d input events: median %.3fx (%.1f us), p99 %.3fx (%.1f us)\n",
                    EVENTS + PARAMETERS, readingMedian / baseMedian, readingMedian,
                    percentile(readingMicros, 99) / baseP99, percentile(readingMicros, 99));

        double adapterNanos = 0;
        double copyNanos = 0;
        adapterTime(*clapInstance, block, adapterNanos, copyNanos);
        std::printf("  the adapter's own block in-process: %.0f ns, one copy of the block's audio: %.0f ns (%.1fx)\n",
                    adapterNanos, copyNanos, adapterNanos / copyNanos);
        result = medianRatio <= 1.05 && p99Ratio <= 1.05 && allocations == 0 ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        host->destroyPluginInstance(*host->getPluginInstance(CLAP_ID));
        host->destroyPluginInstance(*host->getPluginInstance(READING_CLAP_ID));
        host->destroyPluginInstance(*host->getPluginInstance(TEST_FORMAT_ID));
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}
