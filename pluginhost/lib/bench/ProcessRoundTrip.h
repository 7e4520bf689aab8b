#pragma once

// The process round trip that the format benchmarks measure: blocks of 64 frames with
// 64 MIDI events and 32 parameter records sent through a remote audio thread, timed per
// round trip, and an adapter's own block in this process against one copy of its audio.
// Every format's benchmark runs it, so that their figures are taken alike.

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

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
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/host/PluginHost.h"
#include "plugin/instance/PluginInstance.h"
#include "support/TestEngine.h"
#include "support/TestFormat.h"
#include "support/TestSupport.h"
#include "support/ThreadsByName.h"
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

// The host's pool expander thread wakes every millisecond. On the measured processor its
// wake-ups would make the tail of whichever round trip they fall in, and the scheduler
// does not run it beside a busy audio thread either: it goes to the other processors.
inline void keepExpanderOff(int processor)
{
    long const count = sysconf(_SC_NPROCESSORS_ONLN);
    if (count < 2) {
        return;
    }
    cpu_set_t others;
    CPU_ZERO(&others);
    for (int i = 0; i < count && i < CPU_SETSIZE; ++i) {
        if (i != processor) {
            CPU_SET(i, &others);
        }
    }
    for (std::string const& task : base::core::testing::threadsNamed("MemExpander")) {
        pid_t const id = static_cast<pid_t>(std::stol(task.substr(task.rfind('/') + 1)));
        sched_setaffinity(id, sizeof(others), &others);
    }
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
        instance = host.createPluginInstance({id, format, base::core::String(path.c_str()),
                                              base::core::String(pluginId.c_str()), 48000, FRAMES, true, 0,
                                              base::core::String(), base::core::String()});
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
    // Makes the format's instance of 2 inputs, 2 outputs and 32 parameters whose figures
    // lead, with instance id `id`; null (after saying why) when it cannot.
    InstanceFactory create;
    // What `create`'s plug-in does with its input, as the lines name it ("reading all its
    // 96 input events", "doing nothing"), and whether it reads every input event and
    // parameter point: the test-format instance it is measured against then reads its
    // records too, so that the ratio is the adapter's share of a block a user gets.
    std::string what;
    bool reads = false;
    // The most the leading median and p99 ratios may be.
    double target = 1.05;
    // Optional: the same plug-in never looking at its input, measured in turn with the
    // others against a test-format instance that reads nothing either and printed beside
    // the leading figures, its blocks' allocations counted with theirs; what it does is
    // `nonReadingWhat`. Its ratios are held to 1.05x: an input the plug-in never reads
    // must cost the adapter (almost) nothing.
    InstanceFactory createNonReading;
    std::string nonReadingWhat;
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

inline char const* verdict(bool met)
{
    return met ? "met" : "MISSED";
}

// One format instance's round trips against those of its test-format baseline: prints
// the median and p99 ratios with their target; true when both are met.
inline bool printRatios(std::vector<double> const& micros, std::vector<double> const& baselineMicros, double target)
{
    double const baseMedian = percentile(baselineMicros, 50);
    double const baseP99 = percentile(baselineMicros, 99);
    double const median = percentile(micros, 50);
    double const p99 = percentile(micros, 99);
    bool const medianMet = median / baseMedian <= target;
    bool const p99Met = p99 / baseP99 <= target;
    std::printf("    median %.3fx (%.1f us vs %.1f us), target <= %.2fx %s\n", median / baseMedian, median, baseMedian,
                target, verdict(medianMet));
    std::printf("    p99    %.3fx (%.1f us vs %.1f us), target <= %.2fx %s\n", p99 / baseP99, p99, baseP99, target,
                verdict(p99Met));
    return medianMet && p99Met;
}

// The adapter's instance against a test-format instance of the same buses and
// parameters that reads its input as much as the plug-in does, through one remote audio
// thread, block by block in turns (with the non-reading pair when there is one), which
// goes first alternating, so that a disturbance of the machine (an interrupt, a
// neighbour's burst) falls on all alike even at the p99; the audio thread's allocations
// in the adapter's blocks counted; then the adapter's own block in this process, and
// what reading the input adds to it and to the test format's. Every thread of the paths
// runs on the processor the run started on, so that all make the same switches and
// thread placement does not decide the figures (the pool expander, on no path, runs on
// the others). Answers the exit status: 0, 1 when the run could not be made, 2 when a
// target was missed.
inline int run(Adapter const& adapter)
{
    constexpr int32_t TEST_FORMAT_ID = 1;
    constexpr int32_t ADAPTER_ID = 2;
    constexpr int32_t NON_READING_ID = 3;
    constexpr int32_t TEST_FORMAT_NON_READING_ID = 4;
    static std::atomic<pthread_t> audioThread{0};
    int const measured = std::max(sched_getcpu(), 0);
    cpu_set_t processor;
    CPU_ZERO(&processor);
    CPU_SET(measured, &processor);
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
    behaviour.readsInputs = true;
    TestFormat::define("bench.read", behaviour);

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
        base::core::SmartPtr<PluginInstance> nonReading;
        if (adapter.createNonReading) {
            nonReading = adapter.createNonReading(*host, NON_READING_ID);
            if (!nonReading) {
                return 1;
            }
        }
        // The baseline of the leading instance, then that of the non-reading one.
        int32_t const baselineId = adapter.reads ? TEST_FORMAT_ID : TEST_FORMAT_NON_READING_ID;
        std::vector<int32_t> ids = {baselineId, ADAPTER_ID};
        base::core::SmartPtr<TestFormatInstance> baseline =
            TestFormat::createAndFinish(*host, *handler, baselineId, adapter.reads ? "bench.read" : "bench.noop");
        base::core::SmartPtr<TestFormatInstance> nonReadingBaseline;
        if (nonReading) {
            nonReadingBaseline = TestFormat::createAndFinish(*host, *handler, TEST_FORMAT_NON_READING_ID, "bench.noop");
            ids.push_back(TEST_FORMAT_NON_READING_ID);
            ids.push_back(NON_READING_ID);
        }
        for (PluginInstance* own : {instance.get(), nonReading.get()}) {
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
        keepExpanderOff(measured);
        uint8_t* const block = engine.getBlock(0);
        fillBlock(block);

        base::core::OutputStream& out = *engine.getWorker(0)->getOutputStream();
        base::core::InputStream& in = *engine.getWorker(0)->getInputStream();
        std::vector<double> warmUp;
        for (int32_t id : ids) {
            roundTrips(out, in, id, WARM_UP, warmUp);
        }

        // Round trips by instance id.
        std::vector<std::vector<double>> micros(TEST_FORMAT_NON_READING_ID + 1);
        for (int32_t id : ids) {
            micros[static_cast<std::size_t>(id)].reserve(BLOCKS);
        }
        for (int i = 0; i < BLOCKS; ++i) {
            for (std::size_t k = 0; k < ids.size(); ++k) {
                int32_t const id = ids[i % 2 == 0 ? k : ids.size() - 1 - k];
                bool const watched = id == ADAPTER_ID || id == NON_READING_ID;
                if (watched) {
                    watched_allocations::watch(audioThread.load());
                }
                micros[static_cast<std::size_t>(id)].push_back(roundTrip(out, in, id));
                if (watched) {
                    watched_allocations::watch(0);
                }
            }
        }
        int const allocations = watched_allocations::count();
        watched_allocations::reset();

        std::printf("process round trip through a remote audio thread (%d frames, %d events, %d parameter records), "
                    "%d round trips each:\n",
                    FRAMES, EVENTS, PARAMETERS, BLOCKS);
        std::printf("  %s plug-in %s vs a test-format instance %s:\n", adapter.name, adapter.what.c_str(),
                    adapter.reads ? "reading all its records" : "reading nothing");
        bool met = printRatios(micros[ADAPTER_ID], micros[static_cast<std::size_t>(baselineId)], adapter.target);
        if (nonReading) {
            std::printf("  beside it, the same plug-in %s vs a test-format instance reading nothing:\n",
                        adapter.nonReadingWhat.c_str());
            met = printRatios(micros[NON_READING_ID], micros[TEST_FORMAT_NON_READING_ID], 1.05) && met;
        }
        std::printf("  allocations on the audio thread in the %s blocks: %d, target 0 %s\n", adapter.name, allocations,
                    verdict(allocations == 0));
        met = allocations == 0 && met;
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
        if (nonReading) {
            // What reading the input adds to a block in this process, for the plug-in of
            // the format and for the test format's: the difference is what the conversion
            // costs.
            double nonReadingNanos = 0;
            double baselineNanos = 0;
            double nonReadingBaselineNanos = 0;
            double ignored = 0;
            adapterTime(*nonReading, block, nonReadingNanos, ignored);
            adapterTime(*baseline, block, baselineNanos, ignored);
            adapterTime(*nonReadingBaseline, block, nonReadingBaselineNanos, ignored);
            double const formatReading = adapterNanos - nonReadingNanos;
            double const testFormatReading = baselineNanos - nonReadingBaselineNanos;
            std::printf("  reading the input in-process: %.0f ns a block (%.0f vs %.0f ns), the test format's %.0f ns; "
                        "the conversion: %.1f ns a record of the %d\n",
                        formatReading, adapterNanos, nonReadingNanos, testFormatReading,
                        (formatReading - testFormatReading) / (EVENTS + PARAMETERS), EVENTS + PARAMETERS);
        }
        if (adapter.ownBlockBreakdown) {
            adapter.ownBlockBreakdown(*instance, block);
        }
        if (adapter.ownBlockWhileProcessing) {
            stop();
        }
        if (met && extraMet) {
            std::printf("verdict: every target met\n");
        } else {
            std::printf("verdict: a target MISSED\n");
            result = 2;
        }
        engine.closePipe();
        handler->stopRequestReader();
        instance = nullptr;
        nonReading = nullptr;
        baseline = nullptr;
        nonReadingBaseline = nullptr;
        // The format's instances before the test format's, as they were made.
        for (int32_t id : {NON_READING_ID, ADAPTER_ID, TEST_FORMAT_NON_READING_ID, TEST_FORMAT_ID}) {
            if (PluginInstance* made = host->getPluginInstance(id)) {
                host->destroyPluginInstance(*made);
            }
        }
    }
    PluginAudioThreadContextManager::shutdown();
    return result;
}

} // namespace process_round_trip
