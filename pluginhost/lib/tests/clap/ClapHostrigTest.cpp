// Every zam CLAP plug-in in a real Hostrig process, driven over the real pipes and the
// shared audio memory as the engine drives it: created with a remote audio thread,
// processed for 200 blocks with transport, parameter records and audio, destroyed, and
// the host shut down.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "base/core/String.h"
#include "clap/ClapPlugin.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "support/EngineBlockRecords.h"
#include "support/RemoteHostFixture.h"
#include "support/clap/ZamClapPlugins.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using AudioThreadCommand::START;
using AudioThreadCommand::STOP;
// Serves both as the announced maximum block size and as the length of each processed block, so
// record offsets taken modulo 64 fall inside the block.
constexpr int32_t FRAMES = 64;

// Fills the one record slot that is reused for each block. Value, parameter and offset cycle with
// the block number: block 73 gives value 0.3, parameter 1 and offset 9.
void writeParameterRecord(uint8_t* block, int32_t blockNumber)
{
    uint8_t* change = block + Block::PARAMETER_CHANGES;
    std::memset(change, 0, Block::PARAMETER_CHANGE_SIZE);
    Block::write<double>(change + Block::CHANGE_VALUE, (blockNumber % 10) / 10.0);
    // Note id, key and channel are all -1, the CLAP wildcard, so the change addresses the
    // parameter as a whole and not a single voice.
    Block::write<int32_t>(change + Block::CHANGE_NOTE_ID, -1);
    Block::write<uint16_t>(change + Block::CHANGE_PARAMETER, static_cast<uint16_t>(blockNumber % 3));
    Block::write<uint16_t>(change + Block::CHANGE_OFFSET, static_cast<uint16_t>(blockNumber % FRAMES));
    Block::write<int8_t>(change + Block::CHANGE_KEY, -1);
    Block::write<int8_t>(change + Block::CHANGE_CHANNEL, -1);
    Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 1);
}

} // namespace

TEST(ClapHostrigTest, everyZamPluginIsProcessedThroughARealHostProcess)
{
    std::vector<std::string> const libraries = zamClapLibraries();
    // The libraries are also loaded into the test process to read their ids, so a build whose
    // pointers are not 4 bytes cannot run this test.
    if (sizeof(void*) != 4 || libraries.empty()) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    uint8_t* const block = engine.getBlock(0);
    int32_t instanceId = 0;
    for (std::string const& path : libraries) {
        SCOPED_TRACE(path);
        std::vector<String> ids;
        ClapPlugin::load(String(path.c_str()))->getPluginIds(ids);
        ASSERT_FALSE(ids.empty());
        ++instanceId;

        CreateArguments arguments;
        // Instance 3 is created by request 30 and its destruction starts from 31, so replies for
        // different plug-ins cannot be confused.
        arguments.requestId = instanceId * 10;
        arguments.instanceId = instanceId;
        arguments.location = path;
        arguments.pluginId = ids.front().getStdString();
        arguments.sampleRate = 48000;
        arguments.maxBlockSize = FRAMES;
        arguments.audioThreadIndex = 0;
        // Only the first create starts the remote audio thread; the others find it.
        sendCreate(engine, arguments, instanceId == 1);
        // Passed to the creation and to the destruction of this plug-in and compared with an empty
        // text at the end, so a report in either phase fails the test.
        std::string misbehaviour;
        std::optional<TestEngine::Response> created = replyNotingMisbehaviour(engine, arguments.requestId, misbehaviour);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE(created->success) << created->errorMessage << engine.output();

        ASSERT_EQ(engine.command(0, START, 0, instanceId), 5);
        for (int32_t number = 0; number < 200; ++number) {
            writeSineInputs(block, 2, number, FRAMES, 1.0f);
            writePlayingTransport(block, number, FRAMES);
            writeParameterRecord(block, number);
            // The counts live in the shared block and outlast a process call; both are zeroed so
            // that no block starts with events of the one before.
            Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, 0);
            Block::write<int32_t>(block + Block::OUTPUT_EVENT_COUNT, 0);
            int32_t const result = engine.process(0, 0, instanceId, FRAMES);
            ASSERT_GE(result, 0);
            ASSERT_LE(result, 2);
            // Checked block by block, so an output that turns to NaN or infinity is reported with
            // the block where it first did.
            ASSERT_TRUE(outputsAreFinite(block, 2, FRAMES)) << "block " << number;
        }
        // Withdraws the last block's record, so it is no longer announced when this plug-in stops
        // and the next one uses the same block.
        Block::write<int32_t>(block + Block::PARAMETER_CHANGE_COUNT, 0);
        ASSERT_EQ(engine.command(0, STOP, 0, instanceId), 5);

        std::optional<TestEngine::Response> pinged =
            destroyAndPing(engine, instanceId, arguments.requestId + 1, misbehaviour);
        ASSERT_TRUE(pinged.has_value());
        EXPECT_TRUE(pinged->success);
        EXPECT_EQ(misbehaviour, "");
    }
    // The engine ends its audio thread before it shuts the host down.
    shutDownHost(engine);
    // The wait comes before the output is read: the exit line checked below is complete only once
    // the process has ended.
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
    std::string const output = engine.output();
    EXPECT_EQ(output.find("Plug-in misbehaving"), std::string::npos) << output;
    EXPECT_NE(output.find("PluginHost: Exiting due to shutdown"), std::string::npos) << output;
}
