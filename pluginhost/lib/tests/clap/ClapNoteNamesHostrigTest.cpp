// Note names, remote controls and voice info of the CLAP test plug-in in a real Hostrig
// process, read by the test engine: changes the plug-in announces from its audio thread
// and from a thread of its own still reach the engine, each reported as a wrong-thread call.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "plugin/audio/SharedAudioBlock.h"
#include "support/RemoteHostFixture.h"
#include "support/TextCount.h"

namespace {

using AudioThreadCommand::START;
using AudioThreadCommand::STOP;
constexpr int32_t FRAMES = 64;

// Reads batches until the reply to `requestId` came; every notification met on the way
// is appended, printed, to `notifications`.
std::optional<TestEngine::Response> replyTo(TestEngine& engine, int32_t requestId, std::string& notifications)
{
    while (std::optional<TestEngine::Batch> batch = engine.nextBatch()) {
        std::optional<TestEngine::Response> reply;
        for (TestEngine::Response const& response : *batch) {
            if (response.notification) {
                notifications += response.printed + "\n";
            } else if (response.requestId == requestId) {
                reply = response;
            }
        }
        if (reply) {
            return reply;
        }
    }
    return std::nullopt;
}

} // namespace

TEST(ClapNoteNamesHostrigTest, changesFromTheAudioAndAPluginThreadReachTheEngine)
{
    ensureDisplay();
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost()) << engine.output();
    uint8_t* const block = engine.getBlock(0);

    CreateArguments arguments;
    arguments.requestId = 10;
    arguments.location = testBinaryDirectory() + "/TestClapPlugin.clap";
    arguments.pluginId = "tonvik.test.effect/notenames=table/remotes=3/voices=1,8/"
                         "at.process=suggest:7,own:notenamechanged,own:voicechanged:5";
    arguments.sampleRate = 48000;
    arguments.maxBlockSize = FRAMES;
    arguments.audioThreadIndex = 0;
    sendCreate(engine, arguments);
    std::string initial;
    std::optional<TestEngine::Response> created = replyTo(engine, arguments.requestId, initial);
    ASSERT_TRUE(created.has_value());
    ASSERT_TRUE(created->success) << created->errorMessage << engine.output();
    EXPECT_EQ(countOf(initial, "DefineKeyNamesNotification"), 1u) << initial;
    EXPECT_EQ(countOf(initial, "DefineRemoteControlsNotification"), 1u) << initial;

    ASSERT_EQ(engine.command(0, START, 0, arguments.instanceId), 5);
    SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::INPUT_EVENT_COUNT, 0);
    SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::PARAMETER_CHANGE_COUNT, 0);
    SharedAudioBlock::write<int32_t>(block + SharedAudioBlock::OUTPUT_EVENT_COUNT, 0);
    ASSERT_GE(engine.process(0, 0, arguments.instanceId, FRAMES), 0);
    ASSERT_EQ(engine.command(0, STOP, 0, arguments.instanceId), 5);

    // The posted work and the reports queued off the main thread reach the engine in the
    // host's own time (the reports with its idle timer): read until all came.
    std::string later;
    while (countOf(later, "PluginVoiceInfoNotification") == 0 || countOf(later, "on the wrong thread") < 3) {
        std::optional<TestEngine::Batch> batch = engine.nextBatch();
        ASSERT_TRUE(batch.has_value()) << later << engine.output();
        for (TestEngine::Response const& response : *batch) {
            later += response.printed + "\n";
        }
    }
    EXPECT_EQ(countOf(later, "SuggestRemoteControlsPageNotification(pagesId: 7"), 1u) << later;
    EXPECT_EQ(countOf(later, "DefineKeyNamesNotification"), 1u) << later;
    EXPECT_EQ(countOf(later, "PluginVoiceInfoNotification(voiceCount: 5"), 1u) << later;
    for (char const* call :
         {"clap_remote_controls.suggest_page", "clap_host_note_name.changed", "clap_host_voice_info.changed"}) {
        EXPECT_EQ(countOf(later, std::string("Plugin called ") + call + "() on the wrong thread"), 1u)
            << call << "\n"
            << later;
    }

    shutDownHost(engine);
    EXPECT_EQ(engine.waitForExit(), 0) << engine.output();
}
