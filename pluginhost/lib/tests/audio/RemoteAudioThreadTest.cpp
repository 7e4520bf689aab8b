// The remote audio threads: worker-pipe commands over the shared audio block, served
// by a host of this process and by the test copy of Hostrig, driven as the engine
// drives them.
#include <gtest/gtest.h>

#include <pthread.h>
#include <unistd.h>
#include <xmmintrin.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "base/core/IOException.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/instance/PluginInstance.h"
#include "support/EngineBlockRecords.h"
#include "support/RemoteHostFixture.h"
#include "support/WatchedAllocations.h"

using base::core::SmartPtr;

namespace {

using Block = SharedAudioBlock;
using AudioThreadCommand::CLEAR;
using AudioThreadCommand::START;
using AudioThreadCommand::STOP;

// Fills in kind and offset and leaves the rest of the record as it was. INPUT_EVENT_COUNT is not
// touched, so the caller has to write it for the host to see the event.
void writeEvent(uint8_t* block, int32_t index, uint16_t kind, int16_t offset)
{
    uint8_t* const event = block + Block::INPUT_EVENTS + static_cast<std::size_t>(index) * Block::EVENT_SIZE;
    Block::write<uint16_t>(event + Block::EVENT_KIND, kind);
    Block::write<int16_t>(event + Block::EVENT_OFFSET, offset);
}

int32_t outputEventCount(uint8_t* block)
{
    return Block::read<int32_t>(block + Block::OUTPUT_EVENT_COUNT);
}

// Counts matches that do not overlap, since the search goes on behind each hit: "aa" occurs once
// in "aaa". part must not be empty, because the position would then never move on.
std::size_t countOf(std::string const& text, std::string const& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// What the plug-in saw inside its process call.
struct ProcessProbe {
    // Atomics and the mutex are needed because the audio thread fills the probe and the test's
    // thread reads it. A later process call overwrites what an earlier one left.
    std::atomic<uint32_t> csr{0};
    std::atomic<bool> namedAfterGroup{false};
    std::mutex mutex;
    std::vector<std::pair<uint16_t, int16_t>> events;
};

using RemoteAudioThreadTest = RemoteHostTest;

// The test copy of Hostrig, which hosts the test format.
std::string testHostProgram()
{
    return testBinaryDirectory() + "/hostrig_test_host";
}

} // namespace

TEST_F(RemoteAudioThreadTest, commandsReachTheInstanceOnItsAudioThreadThroughTheBlock)
{
    // Static, so the lambda below can reach it without a capture.
    static ProcessProbe probe;
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {2};
    behaviour.outputBuses = {2};
    behaviour.gain = 0.25f;
    behaviour.outputEventsPerBlock = 2;
    behaviour.onProcess = [](TestFormatInstance& instance) {
        probe.csr = _mm_getcsr();
        // Linux thread names hold 15 characters and a terminator. The prefix compared below is 15
        // characters long, so anything after it in a longer name could not show up here.
        char name[16] = {};
        pthread_getname_np(pthread_self(), name, sizeof(name));
        probe.namedAfterGroup = std::string(name).rfind("tonvik-remote-p", 0) == 0;
        std::lock_guard<std::mutex> lock(probe.mutex);
        probe.events.clear();
        for (int32_t i = 0; i < instance.getAudioEventCount(); ++i) {
            uint8_t const* event = instance.getAudioEvent(i);
            probe.events.emplace_back(Block::read<uint16_t>(event + Block::EVENT_KIND),
                                      Block::read<int16_t>(event + Block::EVENT_OFFSET));
        }
    };
    TestFormat::define("test.audio.commands", behaviour);

    uint8_t* const block = mEngine.getBlock(1);
    std::string const log = captureFd(1, [&] {
        drive([&] {
            CreateArguments arguments;
            arguments.pluginId = "test.audio.commands";
            arguments.audioThreadIndex = 0;
            ASSERT_TRUE(create(arguments));
            ASSERT_NE(mEngine.getWorker(0), nullptr);

            // The arguments are worker, command, block and instance id. The block is 1 although
            // the worker is 0, so mixing the two up would show.
            EXPECT_EQ(mEngine.command(0, START, 1, 1), 5);
            EXPECT_EQ(instance(1)->getState(), PluginInstance::STATE_PROCESSING);
            EXPECT_TRUE(instance(1)->getAudioContext()->isProcessing());
            for (int32_t i = 0; i < 64; ++i) {
                blockChannel(block, Block::INPUT_CHANNELS, 0)[i] = static_cast<float>(i);
                // Most thirds have no exact float value, but a gain of 0.25 changes just the
                // exponent, so the results can be compared for equality without a tolerance.
                blockChannel(block, Block::INPUT_CHANNELS, 1)[i] = -static_cast<float>(i) / 3.0f;
            }
            // Written out of order: the plug-in gets them as written.
            Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, 3);
            writeEvent(block, 0, 2, 9);
            writeEvent(block, 1, 3, 1);
            writeEvent(block, 2, 0, 5);
            Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 0);
            EXPECT_EQ(mEngine.process(0, 1, 1, 64), 0);
            EXPECT_EQ(instance(1)->getAudioContext()->getAudioThreadIndex(), -1); // unbound after the command
            EXPECT_EQ(instance(1)->getAudioContext()->getBoundBlockIndex(), 1);  // binding kept

            EXPECT_EQ(mEngine.command(0, STOP, 1, 1), 5);
            EXPECT_EQ(instance(1)->getState(), PluginInstance::STATE_ACTIVE);
            EXPECT_FALSE(instance(1)->getAudioContext()->isProcessing());
            EXPECT_EQ(mEngine.command(0, CLEAR, 1, 1), 5);
            // Set directly, so that the second CLEAR meets an instance that is not active; the
            // single reset counted at the end belongs to the first.
            instance(1)->setState(PluginInstance::STATE_INACTIVE);
            EXPECT_EQ(mEngine.command(0, CLEAR, 1, 1), 5); // inactive: answered, nothing done
        });
    });
    EXPECT_NE(log.find("PluginHost: Starting new audio thread for processing plugin 0"), std::string::npos);
    for (int32_t i = 0; i < 64; ++i) {
        EXPECT_EQ(blockChannel(block, Block::OUTPUT_CHANNELS, 0)[i], static_cast<float>(i) * 0.25f);
        EXPECT_EQ(blockChannel(block, Block::OUTPUT_CHANNELS, 1)[i], -static_cast<float>(i) / 3.0f * 0.25f);
    }
    EXPECT_EQ(outputEventCount(block), 2);
    EXPECT_EQ(probe.events, (std::vector<std::pair<uint16_t, int16_t>>{{2, 9}, {3, 1}, {0, 5}}));
    EXPECT_TRUE(probe.namedAfterGroup);
    // Every exception masked, flush-to-zero and denormals-are-zero.
    EXPECT_EQ(probe.csr & 0x9FC0u, 0x9FC0u);

    std::vector<TestFormatInstance::Call> const starts = instance(1)->callsNamed("startProcessing");
    ASSERT_EQ(starts.size(), 1u);
    // Plug-in calls are compared by the thread they were recorded on: start and process share one,
    // and it is not the thread running this test.
    EXPECT_TRUE(pthread_equal(starts[0].thread, instance(1)->callsNamed("process")[0].thread));
    EXPECT_FALSE(pthread_equal(starts[0].thread, pthread_self()));
    EXPECT_EQ(instance(1)->callsNamed("reset").size(), 1u);
}

// 130 channels are two more than a block holds, so channels 0 to 127 must follow the block named
// in the command while 128 and 129 keep buffers of the context's own.
TEST_F(RemoteAudioThreadTest, anotherBlockRebindsAndChannelsBeyondTheBlockStayPrivate)
{
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {130};
    behaviour.outputBuses = {130};
    behaviour.gain = 2.0f;
    TestFormat::define("test.audio.wide", behaviour);
    drive([&] {
        CreateArguments arguments;
        arguments.pluginId = "test.audio.wide";
        arguments.audioThreadIndex = 1;
        arguments.maxBlockSize = 32;
        ASSERT_TRUE(create(arguments));
        for (int32_t b = 0; b < 2; ++b) {
            uint8_t* const block = mEngine.getBlock(b);
            for (int32_t c = 0; c < 128; ++c) {
                // Block and channel are both in the value: channel 5 of block 1 gets 1005 and has
                // to come out as 2010. No expected result is negative, so the -1 put in the
                // outputs shows a channel that was not written.
                blockChannel(block, Block::INPUT_CHANNELS, c)[0] = static_cast<float>(c + 1000 * b);
                blockChannel(block, Block::OUTPUT_CHANNELS, c)[0] = -1.0f;
            }
        }
        EXPECT_EQ(mEngine.process(1, 0, 1, 32), 0);
        EXPECT_EQ(mEngine.process(1, 1, 1, 32), 0);
    });
    for (int32_t b = 0; b < 2; ++b) {
        for (int32_t c = 0; c < 128; ++c) {
            ASSERT_EQ(blockChannel(mEngine.getBlock(b), Block::OUTPUT_CHANNELS, c)[0],
                      2.0f * static_cast<float>(c + 1000 * b))
                << b << " " << c;
        }
    }
    PluginAudioContext* const context = instance(1)->getAudioContext();
    ASSERT_EQ(context->getOutputChannels().size(), 130u);
    uint8_t const* const memoryBegin = mEngine.getBlock(0);
    // The start of a block after the last one serves as the end of the range; it is compared as an
    // address and not read.
    uint8_t const* const memoryEnd = mEngine.getBlock(2);
    for (std::size_t c : {128u, 129u}) {
        auto const* buffer = reinterpret_cast<uint8_t const*>(context->getOutputChannels()[c]);
        EXPECT_TRUE(buffer < memoryBegin || buffer >= memoryEnd) << c;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer) % 32, 0u);
    }
}

// Commands are sent with a bad instance id, block index or frame count, and each must still be
// answered, because the engine waits for the answer. The two rounds show that a repeated fault is
// logged a single time.
TEST_F(RemoteAudioThreadTest, commandsTheHostCannotCarryOutAreAnsweredAndLoggedOnce)
{
    TestPluginBehaviour behaviour = TestFormat::behaviourFor("test.stereo");
    behaviour.throwFrom = "process";
    TestFormat::define("test.audio.throws", behaviour);
    uint8_t* const block = mEngine.getBlock(0);
    std::string const log = captureFd(1, [&] {
        drive([&] {
            CreateArguments arguments;
            arguments.pluginId = "test.audio.throws";
            arguments.audioThreadIndex = 0;
            ASSERT_TRUE(create(arguments));
            for (int repeat = 0; repeat < 2; ++repeat) {
                // 77 stands for a count left from an earlier block. The host has to set it to 0
                // even when nothing is processed, or the engine would take old records for new
                // events.
                Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 77);
                EXPECT_EQ(mEngine.process(0, 0, 42, 16), 0);
                EXPECT_EQ(outputEventCount(block), 0);
                EXPECT_EQ(mEngine.command(0, START, 0, 42), 5);
                EXPECT_EQ(mEngine.command(0, START, 2, 1), 5);
                EXPECT_EQ(mEngine.command(0, STOP, -1, 1), 5);
                EXPECT_EQ(mEngine.process(0, 7, 1, 16), 0);
                Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 77);
                EXPECT_EQ(mEngine.process(0, 0, 1, 257), 0); // above the instance's block size
                EXPECT_EQ(outputEventCount(block), 0);
                EXPECT_EQ(mEngine.process(0, 0, 1, -1), 0);
            }
            EXPECT_TRUE(instance(1)->callsNamed("process").empty());
            // Skipped without an answer: the next answer is the start's.
            mEngine.writeWorker(0, {7, 200, 255});
            EXPECT_EQ(mEngine.command(0, START, 0, 1), 5);
            // The plug-in's exception is answered and the thread goes on.
            Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 77);
            EXPECT_EQ(mEngine.process(0, 0, 1, 16), 0);
            EXPECT_EQ(outputEventCount(block), 0);
            EXPECT_EQ(mEngine.command(0, STOP, 0, 1), 5);
        });
    });
    EXPECT_EQ(countOf(log, "No plugin instance found with id 42"), 1u);
    // Six commands named a bad block, with 2, -1 and 7 in two rounds, and share one line. The four
    // with 257 or -1 frames share one as well, and so do the four for instance 42.
    EXPECT_EQ(countOf(log, "Invalid audio block index "), 1u);
    EXPECT_EQ(countOf(log, "Invalid frame count "), 1u);
    EXPECT_EQ(countOf(log, "Test plug-in failed in process"), 1u);
    EXPECT_EQ(instance(1)->callsNamed("process").size(), 1u);
    EXPECT_EQ(instance(1)->callsNamed("stopProcessing").size(), 1u);
}

TEST_F(RemoteAudioThreadTest, aThreadThatStillServesItsIndexIsKept)
{
    std::string const log = captureFd(1, [&] {
        drive([&] {
            CreateArguments first;
            first.audioThreadIndex = 0;
            ASSERT_TRUE(create(first));
            // Names the same index again: the engine accepts no second connection.
            CreateArguments second;
            second.requestId = 2;
            second.instanceId = 2;
            RequestBatchBytes batch;
            second.audioThreadIndex = 0;
            // The reader for request 2 is registered before the create is written, so the reply
            // cannot arrive ahead of it.
            mEngine.expectReply(2, [](base::core::InputStream& in) {
                return SmartPtr<PluginHostReply>(new CreatePluginInstanceReply(in));
            });
            mEngine.write(appendCreate(batch, second).bytes(), false);
            ASSERT_TRUE(next()[0].success);
            EXPECT_EQ(mEngine.process(0, 0, 1, 16), 0);
            EXPECT_EQ(mEngine.process(0, 0, 2, 16), 0);
        });
    });
    EXPECT_EQ(countOf(log, "PluginHost: Starting new audio thread for processing plugin 0"), 1u);
    EXPECT_EQ(instance(1)->callsNamed("process").size(), 1u);
    EXPECT_EQ(instance(2)->callsNamed("process").size(), 1u);
}

// Destroys the instance from the main connection while another thread keeps sending process
// commands for it. Commands that find it gone must still be answered with 0.
TEST_F(RemoteAudioThreadTest, anInstanceDestroyedDuringProcessingFreesNothingInUse)
{
    std::string const log = captureFd(1, [&] {
        drive([&] {
            CreateArguments arguments;
            arguments.audioThreadIndex = 0;
            ASSERT_TRUE(create(arguments));
            std::atomic<bool> destroyed{false};
            std::atomic<int> nonZero{0};
            std::thread audio([&] {
                // Until the destroy has run, and a few commands past it.
                while (!destroyed) {
                    nonZero += mEngine.process(0, 0, 1, 16) != 0;
                }
                for (int i = 0; i < 10; ++i) {
                    // These ten run after the destroy for certain; the loop above may end without
                    // one that does, and then the log line checked at the end would be missing.
                    nonZero += mEngine.process(0, 0, 1, 16) != 0;
                }
            });
            RequestBatchBytes destroy;
            destroy.request(EngineRequestType::DESTROY).int32(1);
            // The ping sits behind the destroy in the same batch, so the batch that comes back
            // shows that the destroy has been handled.
            destroy.request(EngineRequestType::PING).int32(2);
            mEngine.write(destroy.bytes(), false);
            next();
            destroyed = true;
            audio.join();
            EXPECT_EQ(nonZero, 0);
            EXPECT_EQ(instance(1), nullptr);
        });
    });
    EXPECT_EQ(countOf(log, "No plugin instance found with id 1"), 1u);
}

TEST_F(RemoteAudioThreadTest, theProcessPathAllocatesNothing)
{
    TestPluginBehaviour behaviour = TestFormat::behaviourFor("test.stereo");
    behaviour.quietProcess = true;
    behaviour.onProcess = [](TestFormatInstance&) {
        // Each process call names its own thread to the allocation watcher, which is how the test
        // learns the audio thread without asking the host.
        watched_allocations::watch(pthread_self());
    };
    TestFormat::define("test.audio.quiet", behaviour);
    // An ASSERT inside the lambda leaves just the lambda, so -1 marks a run that stopped before
    // anything was counted.
    int allocations = -1;
    drive([&] {
        CreateArguments arguments;
        arguments.pluginId = "test.audio.quiet";
        arguments.audioThreadIndex = 0;
        ASSERT_TRUE(create(arguments));
        EXPECT_EQ(mEngine.command(0, START, 0, 1), 5);
        EXPECT_EQ(mEngine.process(0, 0, 1, 64), 0); // names the audio thread
        // Drops what the first block may have allocated. The count that matters starts once the
        // thread is known and the process path has run once.
        watched_allocations::reset();
        for (int i = 0; i < 200; ++i) {
            // Switching between blocks 0 and 1 makes the commands after the first rebind the
            // channels, so binding is measured too.
            mEngine.process(0, i % 2, 1, 64);
        }
        allocations = watched_allocations::count();
        watched_allocations::watch(0);
        EXPECT_EQ(mEngine.command(0, STOP, 0, 1), 5);
    });
    EXPECT_NE(allocations, -1);
    EXPECT_EQ(allocations, 0);
}

// --- In the test copy of Hostrig --------------------------------------------------------------

TEST(RemoteAudioThreadProgramTest, aThousandBlocksComeBackScaledByTheGainBitExact)
{
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost("", testHostProgram()));
    CreateArguments arguments;
    arguments.audioThreadIndex = 0; // "test.stereo": gain 0.5
    sendCreate(engine, arguments);
    std::optional<TestEngine::Batch> created = engine.nextBatch();
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE((*created)[0].success) << (*created)[0].errorMessage << engine.output();
    ASSERT_EQ(engine.command(0, START, 0, 1), 5);

    uint8_t* const block = engine.getBlock(0);
    std::mt19937 random(14);
    std::uniform_real_distribution<float> sample(-1.0f, 1.0f);
    int mismatches = 0;
    for (int b = 0; b < 1000; ++b) {
        // Frame counts go from 1 to 256 and start over: b = 255 gives 256 and b = 256 gives 1. In
        // 1000 blocks each length comes up at least three times, odd ones included.
        int32_t const frames = 1 + b % 256;
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < frames; ++i) {
                blockChannel(block, Block::INPUT_CHANNELS, c)[i] = sample(random);
            }
        }
        ASSERT_EQ(engine.process(0, 0, 1, frames), 0);
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < frames; ++i) {
                // Computed from the input still in the block after the process call, which relies
                // on the host leaving the inputs as they were.
                float const expected = blockChannel(block, Block::INPUT_CHANNELS, c)[i] * 0.5f;
                float const* const output = &blockChannel(block, Block::OUTPUT_CHANNELS, c)[i];
                // Comparing bytes also tells 0.0 from -0.0. Mismatches are added up, as a message
                // per sample would swamp the output.
                mismatches += std::memcmp(&expected, output, sizeof(float)) != 0;
            }
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(engine.command(0, STOP, 0, 1), 5);
    RequestBatchBytes destroy;
    destroy.request(EngineRequestType::DESTROY).int32(1);
    destroy.request(EngineRequestType::PING).int32(2);
    engine.write(destroy.bytes(), false);
    ASSERT_TRUE(engine.nextBatch().has_value());
    EXPECT_TRUE(engine.waitForOutput("PluginHost: Destroying plugin with id 1"));
    // The destroyed instance's id names nothing any more.
    EXPECT_EQ(engine.command(0, START, 0, 1), 5);
    EXPECT_TRUE(engine.waitForOutput("No plugin instance found with id 1"));
}

// Losing a worker pipe is logged as a lost connection, while the exit command ends its thread with
// no such line; the count therefore stays at 1 to the end.
TEST(RemoteAudioThreadProgramTest, aLostWorkerPipeEndsOnlyItsThreadAndTheExitCommandEndsOne)
{
    ensureDisplay();
    TestEngine engine(2);
    ASSERT_TRUE(engine.launchHost("", testHostProgram()));
    for (int32_t thread = 0; thread < 2; ++thread) {
        CreateArguments arguments;
        arguments.requestId = thread + 1;
        arguments.instanceId = thread + 1;
        arguments.audioThreadIndex = thread;
        sendCreate(engine, arguments);
        std::optional<TestEngine::Batch> created = engine.nextBatch();
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE((*created)[0].success) << engine.output();
    }
    EXPECT_TRUE(engine.waitForOutput("PluginHost: Starting new audio thread for processing plugin 1"));
    engine.closeWorker(0);
    EXPECT_TRUE(engine.waitForOutput("Lost connection on audio thread: "));
    // The other thread serves both instances and any block.
    EXPECT_EQ(engine.process(1, 0, 1, 16), 0);
    EXPECT_EQ(engine.process(1, 1, 2, 16), 0);
    RequestBatchBytes ping;
    ping.request(EngineRequestType::PING).int32(9);
    engine.write(ping.bytes(), false);
    // The reply shows that the host's main connection outlived the lost worker.
    EXPECT_TRUE(engine.nextBatch().has_value());
    EXPECT_EQ(countOf(engine.output(), "Lost connection on audio thread: "), 1u);
    // Exit: no answer, the host closes the pipe.
    engine.writeWorker(1, {4});
    // The read blocks until the host closes its end, so the log is checked after the pipe has been
    // let go.
    EXPECT_THROW(engine.getWorker(1)->getInputStream()->readByte(), base::core::IOException);
    EXPECT_EQ(countOf(engine.output(), "Lost connection on audio thread: "), 1u);
}

TEST(RemoteAudioThreadProgramTest, aRealClapPluginProcessesThroughTheRealHostrig)
{
    std::string const path = "/usr/lib/clap/ZamAutoSat.clap";
    // The plug-in can be loaded just by a 32-bit build, so other builds and machines without the
    // file skip the test.
    if (sizeof(void*) != 4 || access(path.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost()); // the real Hostrig
    CreateArguments arguments;
    arguments.location = path;
    arguments.pluginId = "com.zamaudio.ZamAutoSat";
    arguments.audioThreadIndex = 0;
    sendCreate(engine, arguments);
    std::optional<TestEngine::Batch> created = engine.nextBatch();
    ASSERT_TRUE(created.has_value()) << engine.output();
    ASSERT_TRUE((*created)[0].success) << (*created)[0].errorMessage;
    auto const* reply = dynamic_cast<CreatePluginInstanceReply const*>((*created)[0].reply.get());
    ASSERT_NE(reply, nullptr);
    ASSERT_FALSE(reply->getIOState()->getOutputBuses().empty());

    ASSERT_EQ(engine.command(0, START, 0, 1), 5);
    uint8_t* const block = engine.getBlock(0);
    float peak = 0.0f;
    bool finite = true;
    for (int b = 0; b < 100; ++b) {
        for (int32_t c = 0; c < 2; ++c) {
            for (int32_t i = 0; i < 256; ++i) {
                // The phase runs on across blocks: sample 0 of block 1 is sample 256 of the sine,
                // so no jump at a border adds to the output.
                blockChannel(block, Block::INPUT_CHANNELS, c)[i] =
                    0.5f * std::sin(0.05f * static_cast<float>(b * 256 + i));
            }
        }
        // Cleared for each block, so counts left by an earlier one are not taken as events or
        // changes.
        Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, 0);
        Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 0);
        Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
        // The adapter's own result (a CLAP processing status) comes back as it is.
        ASSERT_GE(engine.process(0, 0, 1, 256), 0);
        for (int32_t i = 0; i < 256; ++i) {
            float const out = blockChannel(block, Block::OUTPUT_CHANNELS, 0)[i];
            finite = finite && std::isfinite(out);
            // std::max returns peak when out is not a number, so such a sample is caught by the
            // finite flag alone.
            peak = std::max(peak, std::fabs(out));
        }
    }
    EXPECT_TRUE(finite);
    // Shows that sound came through; silence would pass the finite check.
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(engine.command(0, STOP, 0, 1), 5);
    RequestBatchBytes destroy;
    destroy.request(EngineRequestType::DESTROY).int32(1);
    destroy.request(EngineRequestType::PING).int32(2);
    engine.write(destroy.bytes(), false);
    EXPECT_TRUE(engine.nextBatch().has_value());
    EXPECT_TRUE(engine.waitForOutput("PluginHost: Destroying plugin with id 1"));
}
