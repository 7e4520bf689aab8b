// CPU time of the "AlsaPcm" thread per 64-frame block at 48 kHz against the paced test
// PCM, as a share of the block's real-time duration, next to a bare alsa-lib mmap loop
// over the same PCM and a bare timer wake-up per block, all measured in the same run.
// Waiting for a block costs a sleep and a wake-up, which on a virtual machine alone can
// be most of the figure: the wake-ups per block are printed with it. The goal is printed
// with its verdict; exits with 2 when it is missed (1 when the run could not be made).

#include <alsa/asoundlib.h>
#include <pthread.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "EngineHooks.h"
#include "LogCapture.h"
#include "TestAlsaSetup.h"
#include "TestEngine.h"
#include "support/ThreadsByName.h"
#include "qel/engine_configuration/EngineAudioDeviceSettings.h"

namespace {

constexpr int kRate = 48000;
constexpr int kBlock = 64;
constexpr double kSeconds = 1.0;   // per round
constexpr int kRounds = 5;
// The real time one block lasts: 1e6 * 64 / 48000 is about 1333.3 us, or 750 blocks a second.
constexpr double kBlockMicros = 1e6 * kBlock / kRate;

struct ThreadUsage {
    long long cpuNanos = -1;   // time run on a processor
    long long sleeps = 0;      // voluntary context switches: each one a sleep and a wake-up
};

// What the named thread of this process has used so far; cpuNanos -1 when it is not found.
ThreadUsage threadUsage(char const* name)
{
    // The values are overwritten and not added up, so the name must belong to a single thread for
    // the result to mean anything.
    ThreadUsage result;
    for (std::string const& directory : base::core::testing::threadsNamed(name)) {
        std::ifstream stat(directory + "/schedstat");
        // The first number in schedstat is the time spent on a processor, in nanoseconds.
        stat >> result.cpuNanos;
        std::ifstream status(directory + "/status");
        std::string line;
        while (std::getline(status, line)) {
            // Only a match at the start of the line counts, which keeps out
            // "nonvoluntary_ctxt_switches:". atoll skips the blank space before the number.
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
                result.sleeps = std::atoll(line.c_str() + std::strlen("voluntary_ctxt_switches:"));
            }
        }
    }
    return result;
}

// Averages over one measuring window, with the number of blocks they rest on.
struct Figure {
    double cpuMicrosPerBlock;
    double wakeupsPerBlock;
    long blocks;
};

// Turns two snapshots of running totals into averages per block. 15,000,000 ns more over 750
// blocks gives 20 us per block. With no blocks everything stays 0, which main later reports as not
// measured.
Figure figureBetween(ThreadUsage const& first, ThreadUsage const& last, long blocks)
{
    Figure figure{};
    figure.blocks = blocks;
    if (blocks > 0) {
        figure.cpuMicrosPerBlock = (last.cpuNanos - first.cpuNanos) / 1000.0 / blocks;
        figure.wakeupsPerBlock = static_cast<double>(last.sleeps - first.sleeps) / blocks;
    }
    return figure;
}

// The device through Pcmlink and the stand-in engine, looping two channels back.
Figure measurePcmlink()
{
    testengine::PluginLibrary library(PCMLINK_LIBRARY_PATH);
    testengine::TableCardSource cards({{0, "Bench", "Drv", "X", {{0, "Pcm", ""}}}});
    // The library is given a pointer to a local table, which is destroyed before the library is.
    // It is therefore taken back at the end of this function.
    library.setCardSource(&cards);
    base::core::SmartPtr<testengine::RecordingAudioHostApi> model(new testengine::RecordingAudioHostApi());
    // The id must equal the one the scan builds from the card above: card name, PCM name,
    // components, driver, a number that is 0 for a card without a twin, and the device number.
    std::string const id = "Bench;Pcm;X;Drv;0;0";
    // The first argument is the direction, 0 for input and 1 for output. The channel numbers 10,
    // 11 and 20, 21 must be the same ones the processor is given below.
    model->connect(0, 10, id + "/0");
    model->connect(0, 11, id + "/1");
    model->connect(1, 20, id + "/0");
    model->connect(1, 21, id + "/1");
    Figure figure{};
    {
        // The inner block ends the life of the plug-in, the device and the processor before the
        // card source is withdrawn.
        auto plugin = library.createPlugin(model.get());
        // The scan comes first because the device is then asked for by the id of a scanned card.
        plugin->scanForDevices();
        base::core::SmartPtr<qel::engine_configuration::EngineAudioDeviceSettings> settings(
            new qel::engine_configuration::EngineAudioDeviceSettings(base::core::String(id), base::core::String("Bench"),
                                                                     kRate, kBlock));
        auto device = plugin->createIoDevice(settings.get());
        device->open();
        device->setState(engine::IoDevice::kActive);
        testengine::LoopbackProcessor processor;
        processor.setChannels({10, 11}, {20, 21});
        // The processor is installed before the device starts, so it is in place for the first
        // block.
        processor.install();
        device->start();
        // The first 100 blocks, about 133 ms, are left out so that start-up work does not count.
        processor.waitForBlocks(100, 10.0);
        // Blocks are read before usage at both ends of the window, so the small delay between the
        // two readings largely cancels out.
        long firstBlocks = processor.getBlockCount();
        ThreadUsage first = threadUsage("AlsaPcm");
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        long lastBlocks = processor.getBlockCount();
        // Usage is read while the device still runs, because a thread's entry under /proc
        // disappears with the thread.
        ThreadUsage last = threadUsage("AlsaPcm");
        device->stop();
        device->close();
        figure = figureBetween(first, last, lastBlocks - firstBlocks);
    }
    library.setCardSource(nullptr);
    // Events still queued get to run before the model and the library go out of scope.
    testengine::drainEngineEventThread();
    return figure;
}

void configure(snd_pcm_t* pcm, snd_pcm_stream_t stream)
{
    snd_pcm_hw_params_t* hw;
    snd_pcm_hw_params_alloca(&hw);
    // This fills in everything the PCM can do. Each set call narrows it, and snd_pcm_hw_params
    // then installs the result. The software parameters refer to the installed setup, so they come
    // after it.
    snd_pcm_hw_params_any(pcm, hw);
    snd_pcm_hw_params_set_access(pcm, hw, SND_PCM_ACCESS_MMAP_INTERLEAVED);
    snd_pcm_hw_params_set_format(pcm, hw, SND_PCM_FORMAT_S32_LE);
    snd_pcm_hw_params_set_channels(pcm, hw, 2);
    snd_pcm_hw_params_set_rate(pcm, hw, kRate, 0);
    snd_pcm_hw_params_set_period_size(pcm, hw, kBlock, 0);
    // Four capture periods make a ring of 256 frames and two playback periods one of 128. Both
    // counts lie within the periods=2-4 of the profile that main writes.
    snd_pcm_hw_params_set_periods(pcm, hw, stream == SND_PCM_STREAM_CAPTURE ? 4 : 2, 0);
    snd_pcm_hw_params(pcm, hw);
    snd_pcm_sw_params_t* sw;
    snd_pcm_sw_params_alloca(&sw);
    snd_pcm_sw_params_current(pcm, sw);
    snd_pcm_sw_params_set_start_threshold(pcm, sw, 1);
    // snd_pcm_wait then reports the PCM ready only once a whole block can be moved, not for a few
    // frames.
    snd_pcm_sw_params_set_avail_min(pcm, sw, kBlock);
    snd_pcm_sw_params(pcm, sw);
}

// Waits for a block and moves it without any engine: the least any mmap driver does.
void moveBlock(snd_pcm_t* pcm, bool& started, std::vector<std::int32_t>& scratch, bool capture)
{
    for (;;) {
        // For capture this is the number of frames ready to read, for playback the number of free
        // frames.
        snd_pcm_sframes_t avail = snd_pcm_avail_update(pcm);
        if (avail < 0) {
            // Recovery prepares the stream again after an overrun or underrun but does not leave
            // it running for this loop, so started is cleared and the start below happens once
            // more.
            snd_pcm_recover(pcm, static_cast<int>(avail), 1);
            started = false;
            continue;
        }
        if (avail >= kBlock) {
            break;
        }
        // Capture has nothing to read at first and starts at once. Playback starts only when its
        // ring is full: the first two calls find 128 and then 64 free frames and fill them, and
        // the third finds 0 and starts the stream. Waiting on a stream that was not started would
        // never end.
        if (!started) {
            snd_pcm_start(pcm);
            started = true;
        } else {
            snd_pcm_wait(pcm, -1);
        }
    }
    snd_pcm_uframes_t remaining = kBlock;
    // snd_pcm_mmap_begin may grant fewer frames than asked for, for instance at the end of the
    // ring, so the loop goes on until the block is complete.
    while (remaining > 0) {
        snd_pcm_channel_area_t const* areas;
        snd_pcm_uframes_t offset;
        snd_pcm_uframes_t frames = remaining;
        if (snd_pcm_mmap_begin(pcm, &areas, &offset, &frames) < 0) {
            return;
        }
        // The access is interleaved, so the address of channel 0 is the base for both channels. A
        // frame is two 32-bit samples, hence offset * 2 here and 8 bytes per frame in the copies.
        auto* base = static_cast<std::int32_t*>(areas[0].addr) + offset * 2;
        if (capture) {
            std::memcpy(scratch.data(), base, frames * 8);
        } else {
            std::memcpy(base, scratch.data(), frames * 8);
        }
        snd_pcm_mmap_commit(pcm, offset, frames);
        remaining -= frames;
    }
}

// The baseline: the same PCM, format, rate and block size without the plug-in or the engine. The
// work runs in a thread of its own, so its usage can be read by name apart from this one.
Figure measureRawLoop()
{
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread thread([&] {
        // The thread names itself before it does anything else, as threadUsage finds it by this
        // name.
        prctl(PR_SET_NAME, "RawPcm");
        snd_pcm_t* capture = nullptr;
        snd_pcm_t* playback = nullptr;
        snd_pcm_open(&capture, "hw:0,0", SND_PCM_STREAM_CAPTURE, 0);
        snd_pcm_open(&playback, "hw:0,0", SND_PCM_STREAM_PLAYBACK, 0);
        configure(capture, SND_PCM_STREAM_CAPTURE);
        configure(playback, SND_PCM_STREAM_PLAYBACK);
        snd_pcm_prepare(capture);
        snd_pcm_prepare(playback);
        std::vector<std::int32_t> scratch(kBlock * 2);
        bool captureStarted = false;
        bool playbackStarted = false;
        while (!stop.load()) {
            // Capture fills scratch and playback sends the same samples out, a loopback like the
            // one measured through the plug-in.
            moveBlock(capture, captureStarted, scratch, true);
            moveBlock(playback, playbackStarted, scratch, false);
            ++blocks;
        }
        snd_pcm_close(capture);
        snd_pcm_close(playback);
    });
    // A hundred finished blocks show that the thread has its name and that both streams are
    // running.
    while (blocks.load() < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    long firstBlocks = blocks.load();
    ThreadUsage first = threadUsage("RawPcm");
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    long lastBlocks = blocks.load();
    ThreadUsage last = threadUsage("RawPcm");
    // The flag is looked at once per pass, after the usage has been read. The thread uses locals
    // of this function by reference, so it must be joined before the return.
    stop.store(true);
    thread.join();
    return figureBetween(first, last, lastBlocks - firstBlocks);
}

// The floor under any paced loop: a thread that does nothing but sleep on a timer ticking
// once per block and take the tick.
Figure measureTimerWakeups()
{
    std::atomic<bool> stop{false};
    std::atomic<long> blocks{0};
    std::thread thread([&] {
        prctl(PR_SET_NAME, "TimerPcm");
        int timer = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
        itimerspec spec{};
        // 1333.33 us becomes 1333333 ns, well below the full second that tv_nsec must not reach.
        spec.it_value.tv_nsec = static_cast<long>(kBlockMicros * 1000);
        // The first expiry has to be non-zero as well, since a zero it_value would disarm the
        // timer.
        spec.it_interval = spec.it_value;
        timerfd_settime(timer, 0, &spec, nullptr);
        pollfd descriptor{timer, POLLIN, 0};
        while (!stop.load()) {
            std::uint64_t ticks = 0;
            // read returns how many ticks have passed since the last read. A late wake-up
            // therefore adds several blocks at once, and the count follows the clock and not the
            // number of wake-ups.
            if (poll(&descriptor, 1, -1) == 1 && read(timer, &ticks, sizeof ticks) == sizeof ticks) {
                blocks += static_cast<long>(ticks);
            }
        }
        close(timer);
    });
    while (blocks.load() < 100) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    long firstBlocks = blocks.load();
    ThreadUsage first = threadUsage("TimerPcm");
    std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
    long lastBlocks = blocks.load();
    ThreadUsage last = threadUsage("TimerPcm");
    stop.store(true);
    thread.join();
    return figureBetween(first, last, lastBlocks - firstBlocks);
}

} // namespace

int main()
{
    testsetup::prepareAlsa();
    // Both streams are fixed to the 64-frame period, S32_LE and mmap access that configure asks
    // for, so the raw loop and the plug-in meet the same PCM.
    testsetup::writeProfiles({"0 0 capture channels=2 rates=48000 formats=S32_LE access=MMAP_INTERLEAVED period=64-64 periods=2-4",
                              "0 0 playback channels=2 rates=48000 formats=S32_LE access=MMAP_INTERLEAVED period=64-64 periods=2-4"});
    // Alternating rounds, each figure the median of its rounds: load from other processes
    // hits both alike.
    std::vector<Figure> timers;
    std::vector<Figure> raws;
    std::vector<Figure> pcmlinks;
    {
        // The device's own log lines would drown the figures.
        testsetup::LogCapture quiet("/dev/null");
        for (int round = 0; round < kRounds; ++round) {
            // Five rounds of three windows of a second each make the run last at least 15 seconds.
            timers.push_back(measureTimerWakeups());
            raws.push_back(measureRawLoop());
            pcmlinks.push_back(measurePcmlink());
        }
    }
    // The vector is taken by value, so sorting leaves the caller's order alone. Of five rounds the
    // one at index 2 is picked by CPU time, and its wake-ups come along from that same round.
    auto median = [](std::vector<Figure> figures) {
        std::sort(figures.begin(), figures.end(),
                  [](Figure const& a, Figure const& b) { return a.cpuMicrosPerBlock < b.cpuMicrosPerBlock; });
        Figure middle = figures[figures.size() / 2];
        // The block count is replaced by the sum over all rounds, so it shows how much the median
        // rests on.
        middle.blocks = 0;
        for (auto const& figure : figures) {
            middle.blocks += figure.blocks;
        }
        return middle;
    };
    Figure timer = median(timers);
    Figure raw = median(raws);
    Figure pcmlink = median(pcmlinks);

    // At 20 us per block the share is 1.5 percent. The 2 percent goal allows about 26.7 us.
    double share = 100.0 * pcmlink.cpuMicrosPerBlock / kBlockMicros;
    std::printf("pcmlink: 48 kHz, %d-frame blocks (%.1f us each), 2 in / 2 out S32_LE mmap, paced test PCM\n", kBlock,
                kBlockMicros);
    auto line = [](char const* what, Figure const& figure) {
        std::printf("  %-34s %8.2f us CPU per block, %.2f wake-ups per block (median of %d rounds, %ld blocks)\n", what,
                    figure.cpuMicrosPerBlock, figure.wakeupsPerBlock, kRounds, figure.blocks);
    };
    line("bare timerfd wake-up per block:", timer);
    line("raw alsa-lib mmap loop (baseline):", raw);
    line("AlsaPcm thread with the engine:", pcmlink);
    // A baseline of zero prints a ratio of 0.00 instead of dividing by it.
    std::printf("  ratio AlsaPcm / baseline: %.2f\n", raw.cpuMicrosPerBlock > 0 ? pcmlink.cpuMicrosPerBlock / raw.cpuMicrosPerBlock : 0.0);
    double baselineShare = 100.0 * raw.cpuMicrosPerBlock / kBlockMicros;
    // Exactly 2 percent still counts as met. This is the only figure that decides the verdict; the
    // ratio and the timer share are printed for comparison.
    bool const shareMet = share <= 2.0;
    std::printf("  AlsaPcm CPU share of real time: %.2f%% (goal at most 2%%) %s\n", share, shareMet ? "met" : "MISSED");
    double timerShare = 100.0 * timer.cpuMicrosPerBlock / kBlockMicros;
    // The last figure is a plain difference of two medians, so it can come out negative when the
    // plug-in measures below the baseline.
    std::printf("  of which the baseline's wake-ups and PCM work: %.2f%% (a bare wake-up per block alone: %.2f%%); "
                "Pcmlink and the engine on top: %.2f%%\n",
                baselineShare, timerShare, share - baselineShare);
    // This must come before the verdict: a loop without blocks has a CPU figure of 0, which would
    // otherwise pass as a goal met.
    if (pcmlink.blocks == 0 || raw.blocks == 0 || timer.blocks == 0) {
        std::printf("verdict: not measured, a loop ran no blocks\n");
        return 1;
    }
    std::printf(shareMet ? "verdict: every goal met\n" : "verdict: missed: AlsaPcm CPU share\n");
    return shareMet ? 0 : 2;
}
