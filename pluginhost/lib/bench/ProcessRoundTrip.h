#pragma once

// The process round trip that the format benchmarks measure: blocks of 64 frames with
// 64 MIDI events and 32 parameter records sent through a remote audio thread, timed per
// round trip, and an adapter's own block in this process against one copy of its audio.
// Every format's benchmark runs it, so that their figures are taken alike.

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/core/Exception.h"
#include "base/core/InputStream.h"
#include "base/core/OutputStream.h"
#include "plugin/PluginAudioContext.h"
#include "plugin/PluginAudioThreadContextManager.h"
#include "plugin/PluginHost.h"
#include "plugin/PluginInstance.h"
#include "plugin/RemotePluginHostProxyHandler.h"
#include "plugin/SharedAudioBlock.h"
#include "plugin/SharedAudioRecords.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"
#include "support/WatchedAllocations.h"

namespace process_round_trip {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using Clock = std::chrono::steady_clock;

// Enough blocks that the p99 (the 2000th slowest of each side) is a steady figure on a
// machine that is not idle.
constexpr int BLOCKS = 200000; // per side
constexpr int WARM_UP = 1000;  // round trips per instance before the measured ones
constexpr int FRAMES = 64;
constexpr int EVENTS = 64;
constexpr int PARAMETERS = 32;

inline double elapsedMicros(Clock::time_point start)
{
    return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

inline double elapsedNanos(Clock::time_point start)
{
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

inline double percentile(std::vector<double> values, int percent)
{
    std::sort(values.begin(), values.end());
    return values[values.size() * static_cast<std::size_t>(percent) / 100];
}

// `events` MIDI controller events in time order and 32 parameter changes, and audio.
inline void fillBlock(uint8_t* block, int events = EVENTS)
{
    for (int i = 0; i < events; ++i) {
        uint8_t* event = block + Block::INPUT_EVENTS + static_cast<std::size_t>(i) * Block::EVENT_SIZE;
        std::memset(event, 0, Block::EVENT_SIZE);
        Block::write<uint16_t>(event + Block::EVENT_KIND, Records::MIDI);
        Block::write<int16_t>(event + Block::EVENT_OFFSET, static_cast<int16_t>(i % FRAMES));
        event[Records::EVENT_MIDI_STATUS] = 0xB0;
        event[Records::EVENT_MIDI_STATUS + 1] = static_cast<uint8_t>(i);
        event[Records::EVENT_MIDI_STATUS + 2] = 64;
    }
    Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, events);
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

// One process command for `instanceId` and its answer, in microseconds.
inline double roundTrip(base::core::OutputStream& out, base::core::InputStream& in, int32_t instanceId)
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

inline void roundTrips(base::core::OutputStream& out, base::core::InputStream& in, int32_t instanceId, int count,
                       std::vector<double>& micros)
{
    for (int i = 0; i < count; ++i) {
        micros.push_back(roundTrip(out, in, instanceId));
    }
}

// An adapter instance's own block in this process (bound to block 0 here) against one copy
// of the block's audio, in nanoseconds per block (medians of many blocks).
inline void adapterTime(PluginInstance& instance, uint8_t* block, double& adapterNanos, double& copyNanos)
{
    std::vector<double> adapter;
    std::vector<double> copy;
    std::vector<float> target(2 * FRAMES);
    instance.getAudioContext()->setAudioThreadIndex(0);
    for (int i = 0; i < BLOCKS; ++i) {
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

using InstanceFactory = std::function<base::core::SmartPtr<PluginInstance>(PluginHost& host, int32_t id)>;

// A format's instance of `pluginId` in the binary at `path`, checked to be of the
// adapter's class `Instance`; null after saying why when it cannot be made.
template <typename Instance>
base::core::SmartPtr<PluginInstance> createInstance(PluginHost& host, int32_t id, char const* name, int32_t format,
                                                    std::string const& path, std::string const& pluginId)
{
    base::core::SmartPtr<PluginInstance> instance;
    try {
        instance = host.createPluginInstance(id, format, base::core::String(path.c_str()),
                                             base::core::String(pluginId.c_str()), 48000, FRAMES, true, 0,
                                             base::core::String(), base::core::String());
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "%s process: %s\n", name, e.getMessage().getStdString().c_str());
        return nullptr;
    }
    if (dynamic_cast<Instance*>(instance.get()) == nullptr) {
        std::fprintf(stderr, "%s process: the %s format is not in place\n", name, name);
        return nullptr;
    }
    return instance;
}

// One format's side of a run.
struct Adapter {
    char const* name; // as the figures name it: "CLAP", "VST2"
    // Makes the format's no-op instance of 2 inputs, 2 outputs and 32 parameters, with
    // instance id `id`; null (after saying why) when it cannot.
    InstanceFactory create;
    // Optional: a second instance of the format, measured in turn with the two compared
    // ones and its blocks' allocations counted with the adapter's, its figures printed
    // on a line of their own after `variantName`.
    InstanceFactory createVariant;
    std::string variantName;
    // Checks of the format's own after the measured blocks, on the running audio thread
    // (its id given); prints its figures and answers whether they met their targets.
    std::function<bool(base::core::OutputStream& out, base::core::InputStream& in, uint8_t* block,
                       pthread_t audioThread)>
        extra;
    // Whether the adapter's own block is timed while the audio thread still processes the
    // instance (an adapter that skips the plug-in once it stopped processing).
    bool ownBlockWhileProcessing = false;
    // Optional: more figures of the adapter's own block, printed after it (timed with
    // adapterTime on `block`, which it may refill).
    std::function<void(PluginInstance& instance, uint8_t* block)> ownBlockBreakdown;
};

// The adapter's instance against a test-format instance of the same buses and
// parameters through one remote audio thread, block by block in turns, which of the two
// goes first alternating, so that a disturbance of the machine (an interrupt, a
// neighbour's burst) falls on both alike even at the p99; the audio thread's
// allocations in the adapter's blocks counted; then the adapter's own block in this
// process. Every thread runs on the processor the run started on, so that both paths
// make the same switches and thread placement does not decide the figures. Answers the
// exit status: 0, 1 when the run could not be made, 2 when a target was missed.
inline int run(Adapter const& adapter)
{
    constexpr int32_t TEST_FORMAT_ID = 1;
    constexpr int32_t ADAPTER_ID = 2;
    constexpr int32_t VARIANT_ID = 3;
    static std::atomic<pthread_t> audioThread{0};
    cpu_set_t processor;
    CPU_ZERO(&processor);
    CPU_SET(std::max(sched_getcpu(), 0), &processor);
    sched_setaffinity(0, sizeof(processor), &processor);
    ensureDisplay();
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {2};
    behaviour.outputBuses = {2};
    behaviour.eventInput = true;
    behaviour.quietProcess = true;
    for (uint32_t id = 0; id < PARAMETERS; ++id) {
        behaviour.parameters.push_back({id, "Param"});
    }
    behaviour.onProcess = [](TestFormatInstance&) { audioThread.store(pthread_self()); };
    TestFormat::define("bench.noop", behaviour);

    base::core::SmartPtr<PluginHost> host;
    try {
        host = PluginHost::create();
    } catch (base::core::Exception const& e) {
        std::fprintf(stderr, "%s process: no X display (%s)\n", adapter.name, e.getMessage().getStdString().c_str());
        return 1;
    }
    int result = 0;
    {
        TestEngine engine(1);
        base::core::SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
        if (!handler) {
            std::fprintf(stderr, "%s process: the host end did not connect\n", adapter.name);
            return 1;
        }
        // The adapter's instances first: making a test-format instance puts the test
        // formats in place of the real ones.
        base::core::SmartPtr<PluginInstance> instance = adapter.create(*host, ADAPTER_ID);
        if (!instance) {
            return 1;
        }
        base::core::SmartPtr<PluginInstance> variant;
        if (adapter.createVariant) {
            variant = adapter.createVariant(*host, VARIANT_ID);
            if (!variant) {
                return 1;
            }
        }
        std::vector<int32_t> ids = {TEST_FORMAT_ID, ADAPTER_ID};
        if (variant) {
            ids.push_back(VARIANT_ID);
        }
        TestFormat::createAndFinish(*host, *handler, TEST_FORMAT_ID, "bench.noop");
        for (PluginInstance* own : {instance.get(), variant.get()}) {
            if (own != nullptr) {
                own->activate();
                own->finishInitialization(*handler);
                own->sendInitialNotifications();
            }
        }
        handler->startAudioThread(0);
        engine.acceptWorker(0);
        for (int32_t id : ids) {
            engine.command(0, 0, 0, id);
        }
        uint8_t* const block = engine.getBlock(0);
        fillBlock(block);

        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        std::vector<double> warmUp;
        for (int32_t id : ids) {
            roundTrips(out, in, id, WARM_UP, warmUp);
        }

        std::vector<double> testFormatMicros;
        std::vector<double> adapterMicros;
        std::vector<double> variantMicros;
        testFormatMicros.reserve(BLOCKS);
        adapterMicros.reserve(BLOCKS);
        if (variant) {
            variantMicros.reserve(BLOCKS);
        }
        for (int i = 0; i < BLOCKS; ++i) {
            if (i % 2 == 0) {
                testFormatMicros.push_back(roundTrip(out, in, TEST_FORMAT_ID));
            }
            watched_allocations::watch(audioThread.load());
            adapterMicros.push_back(roundTrip(out, in, ADAPTER_ID));
            watched_allocations::watch(0);
            if (i % 2 != 0) {
                testFormatMicros.push_back(roundTrip(out, in, TEST_FORMAT_ID));
            }
            if (variant) {
                watched_allocations::watch(audioThread.load());
                variantMicros.push_back(roundTrip(out, in, VARIANT_ID));
                watched_allocations::watch(0);
            }
        }
        int const allocations = watched_allocations::count();
        watched_allocations::reset();

        double const baseMedian = percentile(testFormatMicros, 50);
        double const baseP99 = percentile(testFormatMicros, 99);
        double const adapterMedian = percentile(adapterMicros, 50);
        double const adapterP99 = percentile(adapterMicros, 99);
        double const medianRatio = adapterMedian / baseMedian;
        double const p99Ratio = adapterP99 / baseP99;
        std::printf("process round trip through a remote audio thread (%d frames, %d events, %d parameter records), "
                    "%s no-op plug-in vs test-format instance, %d round trips each:\n",
                    FRAMES, EVENTS, PARAMETERS, adapter.name, BLOCKS);
        std::printf("  median %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", medianRatio, adapterMedian, baseMedian);
        std::printf("  p99    %.3fx (%.1f us vs %.1f us), target <= 1.05x\n", p99Ratio, adapterP99, baseP99);
        std::printf("  allocations on the audio thread in the %s blocks: %d, target 0\n", adapter.name, allocations);
        if (variant) {
            double const variantMedian = percentile(variantMicros, 50);
            double const variantP99 = percentile(variantMicros, 99);
            std::printf("  %s: median %.3fx (%.1f us), p99 %.3fx (%.1f us)\n", adapter.variantName.c_str(),
                        variantMedian / baseMedian, variantMedian, variantP99 / baseP99, variantP99);
        }
        bool const extraMet = !adapter.extra || adapter.extra(out, in, block, audioThread.load());
        fillBlock(block);
        auto stop = [&] {
            for (int32_t id : ids) {
                engine.command(0, 1, 0, id);
            }
        };
        if (!adapter.ownBlockWhileProcessing) {
            stop();
        }
        double adapterNanos = 0;
        double copyNanos = 0;
        adapterTime(*instance, block, adapterNanos, copyNanos);
        std::printf("  the adapter's own block in-process: %.0f ns, one copy of the block's audio: %.0f ns (%.1fx)\n",
                    adapterNanos, copyNanos, adapterNanos / copyNanos);
        if (adapter.ownBlockBreakdown) {
            adapter.ownBlockBreakdown(*instance, block);
        }
        if (adapter.ownBlockWhileProcessing) {
            stop();
        }
        result = medianRatio <= 1.05 && p99Ratio <= 1.05 && allocations == 0 && extraMet ? 0 : 2;
        engine.closePipe();
        handler->stopRequestReader();
        instance = nullptr;
        variant = nullptr;
        // The format's instances before the test format's, as they were made.
        for (auto id = ids.rbegin(); id != ids.rend(); ++id) {
            host->destroyPluginInstance(*host->getPluginInstance(*id));
        }
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}

} // namespace process_round_trip
