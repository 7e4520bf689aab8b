// The "AlsaPcm" thread against paced test PCMs: sample transfer in every access mode and
// format, routing, recovery, time stamps and stopping.

#include <gmock/gmock.h>

#include <alsa/asoundlib.h>
#include <sys/syscall.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "DeviceFixture.h"
#include "EngineProcess.h"
#include "base/core/Thread.h"
#include "FakePcmPattern.h"
#include "support/ThreadsByName.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr double kPatience = 60.0;   // seconds; only a hang comes near it
constexpr int kBlock = 64;

std::string streamProfile(char const* direction, char const* format, char const* access, int channels = 2,
                          std::string const& extra = "")
{
    return std::string("0 0 ") + direction + " channels=" + std::to_string(channels) +
           " rates=48000 formats=" + format + " access=" + access + " period=64-64 periods=2-4 " + extra;
}

// Polls until the audio thread waits in poll(): inside alsa-lib, for frames that have not come.
bool waitForAudioThreadToWaitForFrames()
{
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(kPatience);
    while (std::chrono::steady_clock::now() < deadline) {
        for (std::string const& task : base::core::testing::threadsNamed("AlsaPcm")) {
            long const call = base::core::testing::currentSystemCall(task);
            if (call == SYS_poll || call == SYS_ppoll) {
                return true;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

int countOccurrences(std::string const& text, std::string const& needle)
{
    int count = 0;
    for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

class AlsaThreadTest : public DeviceFixture {
protected:
    void SetUp() override
    {
        DeviceFixture::SetUp();
        mModel->clearConnections();
    }

    void TearDown() override
    {
        if (mDevice) {
            mDevice->stop();
        }
        DeviceFixture::TearDown();
        mProcessor.reset();
    }

    // Opens the device with its current connections and runs it for `blocks` blocks.
    // With `log`, what the running device logs is captured into it.
    void run(long blocks, int subBlocks = 1, std::string* log = nullptr)
    {
        mDevice = createDevice(48000, kBlock);
        openDevice();
        mDevice->setState(engine::IoDevice::kActive);
        mProcessor->setSubBlocks(subBlocks);
        mProcessor->install();
        if (log != nullptr) {
            *log = captureLog([&] { startAndRun(blocks); });
        } else {
            startAndRun(blocks);
        }
    }

    void startAndRun(long blocks)
    {
        mDevice->start();
        EXPECT_TRUE(mProcessor->waitForBlocks(blocks, kPatience)) << "blocks run: " << mProcessor->getBlockCount();
        mDevice->stop();
    }

    std::unique_ptr<testengine::LoopbackProcessor> mProcessor = std::make_unique<testengine::LoopbackProcessor>();
};

TEST_F(AlsaThreadTest, LoopsSamplesBackInEveryAccessModeAndFormat)
{
    char const* const accesses[] = {"MMAP_INTERLEAVED", "MMAP_NONINTERLEAVED", "RW_INTERLEAVED", "RW_NONINTERLEAVED"};
    char const* const formats[] = {"S16_LE", "S16_BE", "U16_LE", "U16_BE", "S32_LE", "S32_BE", "U32_LE",
                                   "U32_BE", "FLOAT_LE", "S24_3LE", "S24_3BE", "U24_3LE", "U24_3BE"};
    for (char const* access : accesses) {
        for (char const* formatName : formats) {
            SCOPED_TRACE(std::string(access) + " " + formatName);
            std::string record = testsetup::scratchPath("playback.raw");
            scan({streamProfile("capture", formatName, access),
                  streamProfile("playback", formatName, access, 2, "record=" + record)});
            mModel->clearConnections();
            mModel->connect(0, 10, channelId(0));
            mModel->connect(0, 11, channelId(1));
            // Crossed on the way out: device channel 1 plays engine input 0 and so on.
            mModel->connect(1, 20, channelId(1));
            mModel->connect(1, 21, channelId(0));
            mProcessor = std::make_unique<testengine::LoopbackProcessor>();
            mProcessor->setChannels({10, 11}, {20, 21});
            // Half blocks exercise transfers that start inside the period.
            run(24, std::string(access) == "MMAP_INTERLEAVED" ? 2 : 1);
            mDevice->close();
            mDevice = nullptr;
            mPlugin = nullptr;
            EXPECT_TRUE(testengine::getThreadDeaths().empty());

            auto format = snd_pcm_format_value(formatName);
            int const width = snd_pcm_format_physical_width(format) / 8;
            std::vector<unsigned char> played = testsetup::readFile(record);
            long const frames = static_cast<long>(played.size()) / (2 * width);
            ASSERT_GE(frames, 20 * kBlock);
            // Read/write playback starts with one copy of the first block per period.
            long const prefill = std::string(access).rfind("RW", 0) == 0 ? 2 * kBlock : 0;
            long mismatches = 0;
            std::vector<std::uint8_t> expected(static_cast<std::size_t>(width));
            for (long position = 0; position < frames && mismatches < 5; ++position) {
                long const captured = position < prefill ? position % kBlock : position - prefill;
                for (unsigned channel = 0; channel < 2; ++channel) {
                    fakepcm::encodeSample(format, fakepcm::patternValue(static_cast<std::uint64_t>(captured), 1 - channel),
                                          expected.data());
                    if (!std::equal(expected.begin(), expected.end(), played.begin() + (position * 2 + channel) * width)) {
                        auto const* got = played.data() + (position * 2 + channel) * width;
                        ADD_FAILURE() << "frame " << position << " channel " << channel << " differs: got "
                                      << int(got[0]) << "," << int(got[1]) << " expected " << int(expected[0]) << ","
                                      << int(expected[1]);
                        ++mismatches;
                    }
                }
            }
        }
    }
}

TEST_F(AlsaThreadTest, UnroutedAndForeignChannelsReadAsSilence)
{
    for (char const* access : {"RW_INTERLEAVED", "MMAP_NONINTERLEAVED"}) {
        SCOPED_TRACE(access);
        scan({streamProfile("capture", "FLOAT_LE", access, 10), streamProfile("playback", "FLOAT_LE", access, 2)});
        mModel->clearConnections();
        // Twelve ids: more than one transfer call's table holds.
        std::vector<std::int32_t> inputs;
        for (int i = 0; i < 10; ++i) {
            mModel->connect(0, 100 + i, channelId(9 - i));
            inputs.push_back(100 + i);
        }
        mModel->connect(0, 110, "Card;Other;X;Drv;0;0/1");
        mModel->connect(0, 111, channelId(10));
        mModel->connect(0, 112, mDeviceId + "/x");
        inputs.insert(inputs.end(), {110, 111, 112, 113});
        mProcessor = std::make_unique<testengine::LoopbackProcessor>();
        mProcessor->setChannels(inputs, {});
        run(8);

        long const blocks = mProcessor->getBlockCount();
        std::uint64_t const first = static_cast<std::uint64_t>(blocks - 1) * kBlock;
        auto const& last = mProcessor->getLastInput();
        std::size_t const columns = inputs.size();
        for (int frame = 0; frame < kBlock; ++frame) {
            for (std::size_t column = 0; column < columns; ++column) {
                float const value = last[frame * columns + column];
                float const expected =
                    column < 10 ? static_cast<float>(fakepcm::patternValue(first + frame, 9 - static_cast<unsigned>(column))) / 8388608.0f
                                : 0.0f;
                ASSERT_EQ(value, expected) << "frame " << frame << " column " << column;
            }
        }
        mDevice->close();
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST_F(AlsaThreadTest, RoutingChangesApplyOnceAtTheEndOfTheAction)
{
    scan({streamProfile("capture", "FLOAT_LE", "RW_INTERLEAVED"), streamProfile("playback", "FLOAT_LE", "RW_INTERLEAVED")});
    mModel->connect(0, 10, channelId(0));
    mDevice = createDevice(48000, kBlock);
    openDevice();

    mModel->connect(0, 11, channelId(1));
    EXPECT_EQ(testengine::runModelAction([&] { mDevice->engineChannelConnectionsChanged(); }), 0)
        << "a device the engine does not run keeps its routing";
    mDevice->setState(engine::IoDevice::kActive);
    EXPECT_EQ(testengine::runModelAction([&] {
                  mDevice->engineChannelConnectionsChanged();
                  mDevice->inputConnectionsChanged();
                  mDevice->outputConnectionsChanged();
              }),
              1);

    mProcessor->setChannels({10, 11}, {});
    mProcessor->install();
    mDevice->start();
    ASSERT_TRUE(mProcessor->waitForBlocks(4, kPatience));
    mDevice->stop();
    // Which block ran last depends on where the stop met the thread: the first column,
    // routed all along, tells which frames it holds.
    auto sample = [](std::uint64_t frame, unsigned channel) {
        return static_cast<float>(fakepcm::patternValue(frame, channel)) / 8388608.0f;
    };
    auto const& last = mProcessor->getLastInput();
    long const blocks = mProcessor->getBlockCount();
    long block = 0;
    while (block < blocks && last[0] != sample(static_cast<std::uint64_t>(block) * kBlock, 0)) {
        ++block;
    }
    ASSERT_LT(block, blocks) << "the last block holds no block of the capture";
    for (int frame = 0; frame < kBlock; ++frame) {
        std::uint64_t const position = static_cast<std::uint64_t>(block * kBlock + frame);
        ASSERT_EQ(last[frame * 2], sample(position, 0)) << "frame " << frame;
        ASSERT_EQ(last[frame * 2 + 1], sample(position, 1)) << "frame " << frame;
    }
}

TEST_F(AlsaThreadTest, AStopInsideTheReadHandsTheEngineNoBlock)
{
    // The capture clock never moves, so the thread waits inside the read of its first block
    // until the stop wakes it: its staging buffer holds none of that block's input.
    for (char const* access : {"RW_INTERLEAVED", "RW_NONINTERLEAVED"}) {
        SCOPED_TRACE(access);
        scan({streamProfile("capture", "S16_LE", access, 2, "stall=1")});
        mDevice = createDevice(48000, kBlock);
        openDevice();
        mDevice->setState(engine::IoDevice::kActive);
        mProcessor = std::make_unique<testengine::LoopbackProcessor>();
        mProcessor->install();
        mDevice->start();
        ASSERT_TRUE(waitForAudioThreadToWaitForFrames());
        mDevice->stop();
        EXPECT_EQ(mProcessor->getBlockCount(), 0);
        EXPECT_TRUE(testengine::getThreadDeaths().empty());
        mDevice->close();
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST_F(AlsaThreadTest, RecoversFromAnOverrun)
{
    for (char const* access : {"RW_INTERLEAVED", "MMAP_INTERLEAVED"}) {
        SCOPED_TRACE(access);
        scan({streamProfile("capture", "S16_LE", access, 2, "xrun_after=3"), streamProfile("playback", "S16_LE", access)});
        mProcessor = std::make_unique<testengine::LoopbackProcessor>();
        ::testing::internal::CaptureStderr();
        run(30);
        // alsa-lib reports the overrun it recovered from on standard error.
        EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("overrun occurred"));
        EXPECT_TRUE(testengine::getThreadDeaths().empty());
        mDevice->close();
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST_F(AlsaThreadTest, RunsAgainWhenStartedAfterAStop)
{
    // stop() leaves the PCMs non-blocking, where a read or write that has to wait fails with
    // EAGAIN, which recovery does not handle: the next start must undo that.
    for (char const* access : {"RW_INTERLEAVED", "RW_NONINTERLEAVED", "MMAP_INTERLEAVED"}) {
        SCOPED_TRACE(access);
        scan({streamProfile("capture", "S16_LE", access), streamProfile("playback", "S16_LE", access)});
        mProcessor = std::make_unique<testengine::LoopbackProcessor>();
        run(20);
        startAndRun(mProcessor->getBlockCount() + 40);
        auto const deaths = testengine::getThreadDeaths();
        EXPECT_TRUE(deaths.empty()) << deaths.front().message;
        testengine::clearThreadDeaths();
        mDevice->close();
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST_F(AlsaThreadTest, StopsAThreadBlockedInAlsa)
{
    // The PCM's clock never moves, so the thread blocks in a read, a write or a wait.
    struct Case {
        std::vector<std::string> profiles;
    } const cases[] = {
        {{streamProfile("capture", "S16_LE", "RW_INTERLEAVED", 2, "stall=1"), streamProfile("playback", "S16_LE", "RW_INTERLEAVED", 2, "stall=1")}},
        {{streamProfile("playback", "S16_LE", "RW_NONINTERLEAVED", 2, "stall=1")}},
        {{streamProfile("capture", "S16_LE", "MMAP_INTERLEAVED", 2, "stall=1"), streamProfile("playback", "S16_LE", "MMAP_INTERLEAVED", 2, "stall=1")}},
    };
    for (auto const& c : cases) {
        scan(c.profiles);
        mDevice = createDevice(48000, kBlock);
        openDevice();
        mDevice->start();
        base::core::Thread::sleepFor(0.05);
        mDevice->stop();   // returns: the test would hang otherwise
        EXPECT_TRUE(testengine::getThreadDeaths().empty());
        mDevice->close();
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST(AlsaThreadProcessTest, ReopeningARunningDeviceStopsItsThreadFirst)
{
    // In an engine process of its own: closing the PCMs under the running thread made the
    // next stop hang inside alsa-lib, or the thread die of an I/O error.
    for (char const* access : {"RW_INTERLEAVED", "MMAP_INTERLEAVED"}) {
        SCOPED_TRACE(access);
        auto const result = testsetup::runEngineProcess({"reopen-running", access});
        EXPECT_FALSE(result.timedOut) << "the engine process hung";
        EXPECT_TRUE(result.exited && result.exitStatus == 0)
            << "status " << result.exitStatus << ", signal " << result.signalNumber << "\n"
            << testsetup::linesWith(result.out, "FAIL") << testsetup::linesWith(result.err, "ERROR");
    }
}

TEST_F(AlsaThreadTest, MixedAccessModesEndTheThread)
{
    scan({streamProfile("capture", "S16_LE", "MMAP_INTERLEAVED"), streamProfile("playback", "S16_LE", "RW_INTERLEAVED")});
    mDevice = createDevice(48000, kBlock);
    openDevice();
    mDevice->start();
    ASSERT_TRUE(testengine::waitForThreadDeaths(1, kPatience));
    auto deaths = testengine::getThreadDeaths();
    EXPECT_EQ(deaths[0].message, "No I/O method selected for ALSA");
    EXPECT_FALSE(deaths[0].restart);
    EXPECT_EQ(deaths[0].reason, 6);
    mDevice->stop();
}

TEST_F(AlsaThreadTest, StopRacingAFailingThreadTouchesNoClosedPcm)
{
    // The thread fails at once and closes the PCMs while stop puts them in abort mode:
    // under AddressSanitizer an abort of a PCM closed meanwhile is reported.
    scan({streamProfile("capture", "S16_LE", "MMAP_INTERLEAVED"), streamProfile("playback", "S16_LE", "RW_INTERLEAVED")});
    for (int round = 0; round < 200; ++round) {
        mDevice = createDevice(48000, kBlock);
        openDevice();
        mDevice->start();
        // Spread the stop over the thread's start-up so that some rounds meet its failure.
        base::core::Thread::sleepFor((round % 50) * 4e-6);
        mDevice->stop();
        mDevice->close();
        mDevice = nullptr;
    }
}

TEST_F(AlsaThreadTest, TimeStampsComeFromThePlaybackPcm)
{
    struct Case {
        char const* name;
        std::vector<std::string> profiles;
        bool stamped;
        int fallbackMessages;
    } const cases[] = {
        {"playback time stamps", {streamProfile("capture", "S16_LE", "MMAP_INTERLEAVED"), streamProfile("playback", "S16_LE", "MMAP_INTERLEAVED")}, true, 0},
        {"failing delay", {streamProfile("playback", "S16_LE", "RW_INTERLEAVED", 2, "delay_fails=1")}, false, 1},
        {"capture only", {streamProfile("capture", "S16_LE", "RW_INTERLEAVED")}, false, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        scan(c.profiles);
        mProcessor = std::make_unique<testengine::LoopbackProcessor>();
        std::string log;
        run(12, 1, &log);
        auto times = mProcessor->getTimes();
        ASSERT_GE(times.size(), 12u);
        for (std::size_t i = 0; i < times.size(); ++i) {
            if (c.stamped) {
                ASSERT_GT(times[i], 0) << "block " << i;
            } else {
                ASSERT_EQ(times[i], 0) << "block " << i;
            }
        }
        EXPECT_EQ(countOccurrences(log, "ALSA: snd_pcm_htimestamp() or snd_pcm_delay() failed, which is critical for "
                                        "timing accuracy. Fallback to approximate timing."),
                  c.fallbackMessages);
        mDevice->close();
        mDevice = nullptr;
        mPlugin = nullptr;
    }
}

TEST_F(AlsaThreadTest, SilenceOutputWritesOneSilentBlock)
{
    std::string record = testsetup::scratchPath("silence.raw");
    scan({streamProfile("playback", "U16_LE", "MMAP_INTERLEAVED", 2, "record=" + record)});
    mDevice = createDevice(48000, kBlock);
    openDevice();
    mDevice->silenceOutput();
    mDevice->close();
    std::vector<unsigned char> played = testsetup::readFile(record);
    ASSERT_EQ(played.size(), static_cast<std::size_t>(kBlock * 2 * 2));
    for (std::size_t i = 0; i < played.size(); i += 2) {
        ASSERT_EQ(played[i] | (played[i + 1] << 8), 0x8000) << "sample " << i / 2;   // unsigned silence
    }

    // Without a playback PCM there is nothing to silence.
    scan({streamProfile("capture", "U16_LE", "MMAP_INTERLEAVED")});
    mDevice = createDevice(48000, kBlock);
    openDevice();
    mDevice->silenceOutput();
}

TEST_F(AlsaThreadTest, TransfersStayInsideThePeriod)
{
    // The staging buffers hold one period: an engine asking for frames past its end gets
    // the frames up to it, and nothing at all from an offset at or beyond it.
    scan({streamProfile("capture", "FLOAT_LE", "RW_INTERLEAVED"), streamProfile("playback", "FLOAT_LE", "RW_INTERLEAVED")});
    mModel->connect(0, 10, channelId(0));
    mModel->connect(1, 20, channelId(0));
    mDevice = createDevice(48000, kBlock);
    openDevice();
    ASSERT_EQ(mDevice->getBlockSize(), kBlock);

    constexpr int kColumns = 2;
    constexpr float kUntouched = 7.0f;
    std::vector<float> memory(8 + kColumns * 3 * kBlock, kUntouched);
    auto* buffer = reinterpret_cast<engine::AudioBlockBuffer*>(memory.data());
    buffer->channelCount = kColumns;
    std::int32_t const ids[kColumns] = {10, 99};   // one routed, one not
    mDevice->readInput(buffer, ids, kColumns, 3 * kBlock, 0);
    mDevice->readInput(buffer, ids, kColumns, kBlock, kBlock);
    mDevice->writeOutput(buffer, ids, 1, 3 * kBlock, kBlock / 2);
    float const* samples = buffer->getSamples();
    for (int frame = 0; frame < 3 * kBlock; ++frame) {
        for (int column = 0; column < kColumns; ++column) {
            ASSERT_EQ(samples[frame * kColumns + column], frame < kBlock ? 0.0f : kUntouched)
                << "frame " << frame << " column " << column;
        }
    }
}
