// VST2 instances in a real Hostrig process, driven over the real pipes and the shared
// audio memory as the engine drives them: the VST2 test plug-in (both builds) with its
// buses, audio and a refused creation, and in i386 the installed plug-ins: every one
// created, processed and destroyed, ZamComp's buses in the create reply and Kars
// sounding from its note's offset.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/audio/SharedAudioRecords.h"
#include "plugin/instance/PluginAudioBus.h"
#include "plugin/instance/PluginIOState.h"
#include "plugin/messages/replies/ParameterRelatedReply.h"
#include "support/RemoteHostFixture.h"
#include "support/vst2/Vst2TestBlocks.h"

using base::core::SmartPtr;

namespace {

using Block = SharedAudioBlock;
using Records = SharedAudioRecords;
using AudioThreadCommand::START;
using AudioThreadCommand::STOP;
constexpr int32_t FRAMES = 256;

// The installed VST2 plug-ins (i386 libraries and ".vst" folders), sorted by path.
std::vector<std::string> installedVst2Plugins()
{
    std::vector<std::string> paths;
    if (DIR* directory = opendir("/usr/lib/vst")) {
        while (dirent* entry = readdir(directory)) {
            std::string const name = entry->d_name;
            if (name.ends_with(".so") || name.ends_with(".vst")) {
                paths.push_back("/usr/lib/vst/" + name);
            }
        }
        closedir(directory);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// A host process on the engine connection with one remote audio thread.
class Vst2HostrigTest : public RealHostrigTest {
protected:
    Vst2HostrigTest() : RealHostrigTest(0, FRAMES) {}

    // Starts the host process; the VST2 test plug-in there reads `config`.
    void launch(char const* config = "")
    {
        ASSERT_EQ(setenv("TEST_VST2_CONFIG", config, 1), 0);
        RealHostrigTest::launch();
        unsetenv("TEST_VST2_CONFIG");
    }
};

std::string const TEST_PLUGIN = testBinaryDirectory() + "/TestVst2Plugin.so";

} // namespace

TEST_F(Vst2HostrigTest, theTestPluginIsCreatedProcessedAndDestroyed)
{
    launch();
    std::optional<TestEngine::Response> created = create(1, TEST_PLUGIN);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
    EXPECT_EQ(busesOf(ioStateOf(*created).getInputBuses()), "Stereo In@0x2m;");
    EXPECT_EQ(busesOf(ioStateOf(*created).getOutputBuses()), "Stereo Out@0x2m;");

    ASSERT_EQ(mEngine.command(0, START, 0, 1), 5);
    writeQuietBlock(mBlock, 120.0);
    blockChannel(mBlock, Block::INPUT_CHANNELS, 0)[0] = 0.5f;
    EXPECT_EQ(mEngine.process(0, 0, 1, FRAMES, true), 1);
    // Output c holds c + 1 plus the first input sample.
    EXPECT_EQ(blockChannel(mBlock, Block::OUTPUT_CHANNELS, 0)[0], 1.5f);
    EXPECT_EQ(blockChannel(mBlock, Block::OUTPUT_CHANNELS, 1)[FRAMES - 1], 2.5f);
    ASSERT_EQ(mEngine.command(0, STOP, 0, 1), 5);
    destroy(1);
    EXPECT_EQ(mMisbehaviour, "");
}

TEST_F(Vst2HostrigTest, aPluginWithImpossibleChannelsIsRefused)
{
    launch("out=5000");
    std::optional<TestEngine::Response> created = create(1, TEST_PLUGIN);
    ASSERT_TRUE(created.has_value());
    EXPECT_FALSE(created->success);
    EXPECT_NE(created->errorMessage.find("5000 channels"), std::string::npos) << created->errorMessage;
}

TEST_F(Vst2HostrigTest, aTextForAnotherValueIsAnErrorReplyAndTheHostGoesOn)
{
    // VST 2.4 can show only the current value. The instance's audio thread is bound and
    // idle, waiting on its worker pipe for the next command.
    launch();
    for (int32_t instanceId : {1, 2}) {
        std::optional<TestEngine::Response> created = create(instanceId, TEST_PLUGIN);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
    }
    auto textReader = [](base::core::InputStream& in) {
        return SmartPtr<PluginHostReply>(new ComputeParameterTextFromNormalizedValueReply(1, in));
    };
    mEngine.expectReply(5, textReader);
    mEngine.expectReply(6, textReader);
    RequestBatchBytes batch; // one batch: the request after the failed one still runs
    batch.request(EngineRequestType::COMPUTE_PARAMETER_TEXT).int32(5).int32(1).int32(0).float64(0.5);
    batch.request(EngineRequestType::COMPUTE_PARAMETER_TEXT).int32(6).int32(1).int32(0).float64(-1.0);
    mEngine.write(batch.bytes(), false);

    std::optional<TestEngine::Batch> replies = mEngine.nextBatch();
    ASSERT_TRUE(replies.has_value()) << mEngine.output();
    ASSERT_EQ(replies->size(), 2u) << mEngine.output();
    TestEngine::Response const& refused = (*replies)[0];
    TestEngine::Response const& current = (*replies)[1];
    EXPECT_EQ(refused.requestId, 5);
    EXPECT_FALSE(refused.success);
    std::string const reason = "VST 2 does not support converting a normalized value to parameter text";
    EXPECT_EQ(refused.errorMessage, "Could not run ComputeParameterTextFromNormalizedValueRequest: " + reason);
    EXPECT_EQ(current.requestId, 6);
    ASSERT_TRUE(current.success) << current.errorMessage;
    EXPECT_EQ(dynamic_cast<ComputeParameterTextFromNormalizedValueReply&>(*current.reply).getText().getStdString(),
              "0.00");

    // Both instances still process, and the failure was logged once.
    for (int32_t instanceId : {1, 2}) {
        ASSERT_EQ(mEngine.command(0, START, 0, instanceId), 5);
        writeQuietBlock(mBlock, 120.0);
        EXPECT_EQ(mEngine.process(0, 0, instanceId, FRAMES, true), 1);
        ASSERT_EQ(mEngine.command(0, STOP, 0, instanceId), 5);
    }
    std::string const output = mEngine.output();
    EXPECT_EQ(output.find(reason), output.rfind(reason)) << output;
    EXPECT_NE(output.find(reason), std::string::npos) << output;
}

TEST_F(Vst2HostrigTest, everyInstalledPluginIsProcessedAndZamCompAndKarsBehave)
{
    std::vector<std::string> const paths = installedVst2Plugins();
    if (sizeof(void*) != 4 || paths.empty()) {
        GTEST_SKIP() << "the installed VST2 plug-ins are i386 libraries";
    }
    launch();
    int32_t instanceId = 0;
    for (std::string const& path : paths) {
        SCOPED_TRACE(path);
        ++instanceId;
        std::optional<TestEngine::Response> created = create(instanceId, path);
        ASSERT_TRUE(created.has_value());
        ASSERT_TRUE(created->success) << created->errorMessage << mEngine.output();
        PluginIOState const& state = ioStateOf(*created);
        if (path.ends_with("/ZamComp-vst.so")) {
            EXPECT_EQ(busesOf(state.getInputBuses()), "Stereo In@0x2m;");
            EXPECT_EQ(busesOf(state.getOutputBuses()), "Mono Out@0x1m;");
        }
        bool const kars = path.ends_with("/Kars-vst.so");
        ASSERT_EQ(mEngine.command(0, START, 0, instanceId), 5);
        for (int32_t number = 0; number < 20; ++number) {
            writeQuietBlock(mBlock, 120.0);
            if (kars) {
                std::memset(blockChannel(mBlock, Block::INPUT_CHANNELS, 0), 0, 2 * Block::CHANNEL_BYTES);
            } else {
                writeSineInputs(mBlock, 2, number, FRAMES);
            }
            if (kars && number == 0) {
                writeNoteOn(mBlock, 100, 69, 1.0f);
            }
            int32_t const result = mEngine.process(0, 0, instanceId, FRAMES, true);
            ASSERT_GE(result, 0);
            ASSERT_LE(result, 2);
            int32_t const outputs = static_cast<int32_t>(state.getOutputBuses().empty() ? 0 : 2);
            ASSERT_TRUE(outputsAreFinite(mBlock, outputs, FRAMES)) << "block " << number;
            if (kars && number == 0) {
                float const* out = blockChannel(mBlock, Block::OUTPUT_CHANNELS, 0);
                EXPECT_EQ(std::find_if(out, out + FRAMES, [](float v) { return v != 0.0f; }) - out, 100);
            }
        }
        ASSERT_EQ(mEngine.command(0, STOP, 0, instanceId), 5);
        destroy(instanceId);
    }
    EXPECT_EQ(mMisbehaviour, "");
}
