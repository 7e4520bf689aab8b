// An instance of the test format in a host of this process, on the real engine
// connection: its notifications cross the real pipes and are read back by the test
// engine; its track values come through the shared audio memory the engine writes.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/core/String.h"
#include "plugin/audio/PluginAudioContext.h"
#include "plugin/audio/PluginAudioThreadContextManager.h"
#include "plugin/audio/SharedAudioBlock.h"
#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "support/InProcessEngine.h"
#include "support/TestEngine.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;

namespace {

using namespace EngineRequestType;
using Block = SharedAudioBlock;
using Names = std::vector<std::string>;

class PluginInstanceEngineTest : public InProcessEngineTest {};

} // namespace

TEST_F(PluginInstanceEngineTest, anInstanceSpeaksOnlyInItsBatchesFromCreationToDestruction)
{
    // One input and one output bus of two channels each; the fault raised in onCreate must come
    // out as the last of the initial notifications.
    TestPluginBehaviour behaviour;
    behaviour.inputBuses = {2};
    behaviour.outputBuses = {2};
    behaviour.onCreate = [](TestFormatInstance& instance) { instance.raiseFault(0); };
    TestFormat::define("test.engine", behaviour);
    SmartPtr<TestFormatInstance> instance;
    Names created, offThread, mixer, forwarded, destroyed, afterwards;
    drive([&] {
        // Creation is handed to the main thread because this body runs beside the host loop, not
        // on it.
        onMainThread([&] { instance = TestFormat::createAndFinish(*mHost, *mHandler, 5, "test.engine"); });
        created = nextPrinted();

        mEngine.write(RequestBatchBytes().request(DEBUG_ACTION).int32(5).string("test-raise-fault-off-thread").bytes());
        offThread = nextPrinted(); // the idle tick sends it; nothing else asks for a batch

        // This has to come before the block: it sets the access flags to 7, without which the
        // track values of a block would not be stored, and it makes the plug-in answer a volume
        // with a host parameter update.
        mEngine.write(RequestBatchBytes().request(DEBUG_ACTION).int32(5).string("simulate-mixer-control").bytes());
        mixer = nextPrinted();

        // One block as the engine writes it: a volume of 0.8 and two sends.
        uint8_t* const block = mEngine.getBlock(0);
        // Two records lie back to back. The first has kind 11, parameter index 0 and the value 0.8
        // eight bytes into its payload; the second, one EVENT_SIZE further on, has kind 12 and the
        // send count 2.
        uint8_t* const events = block + Block::INPUT_EVENTS;
        Block::write<uint16_t>(events + Block::EVENT_KIND, 11);
        Block::write<int32_t>(events + Block::EVENT_PAYLOAD, 0);
        Block::write<double>(events + Block::EVENT_PAYLOAD + 8, 0.8);
        Block::write<uint16_t>(events + Block::EVENT_SIZE + Block::EVENT_KIND, 12);
        Block::write<int32_t>(events + Block::EVENT_SIZE + Block::EVENT_PAYLOAD, 2);
        Block::write<int32_t>(block + Block::INPUT_EVENT_COUNT, 2);
        // This thread is the audio thread of the block.
        instance->getAudioContext()->setAudioThreadIndex(0);
        // The call only stores the track values. The main thread's idle tick forwards them to the
        // plug-in, whose answer is the notification read below.
        instance->processAudio(64, false);
        instance->getAudioContext()->clearAudioThreadIndex();
        forwarded = nextPrinted();

        mEngine.write(RequestBatchBytes().request(DESTROY).int32(5).bytes());
        destroyed = nextPrinted();
        // The local pointer keeps the destroyed instance alive, so calling it is valid. Neither
        // the change nor the forced fault may reach the engine any more.
        instance->onOwnThread([](TestFormatInstance& plugin) {
            plugin.modified();
            plugin.raiseFault(1, true);
        });
        // The ping gives the engine something to wait for: anything the instance still sent would
        // be printed along with its reply.
        mEngine.write(RequestBatchBytes().request(PING).int32(9).bytes());
        afterwards = nextPrinted();
    });

    EXPECT_EQ(created, (Names{"5: DefineKeyNamesNotification()", "5: DefineRemoteControlsNotification()",
                              "5: HasGainAdjustmentMeteringNotification()", "5: HasMiniCurveDisplayNotification()",
                              "5: MiniCurveDisplayIsDynamicNotification()",
                              "5: SetWantsPluginProjectLocationNotification()",
                              "5: PluginMisbehavingNotification(reason: \"Test fault 0\")"}));
    EXPECT_EQ(offThread, Names{"5: PluginMisbehavingNotification(reason: \"Test fault 1\")"});
    EXPECT_EQ(mixer, Names{"5: SetChannelAccessFlagsNotification(value: 7 0x00000007)"});
    // Only the start of the text is compared, because the time that follows differs on each run.
    ASSERT_EQ(forwarded.size(), 1u);
    EXPECT_EQ(forwarded[0].rfind("5: UpdateHostParameterNotification(hostParameterId: 1 0x00000001, parameterValue: 0.8, ",
                                 0),
              0u)
        << forwarded[0];
    EXPECT_EQ(instance->getChannelSendCount(), 2);
    EXPECT_EQ(destroyed, Names{"5: PluginWindowClosedNotification()"});
    EXPECT_EQ(afterwards, Names{"reply 9"}) << "nothing of the instance after its destruction";
}

TEST_F(PluginInstanceEngineTest, aFailureInARequestsWorkIsItsErrorAndTheHostAndTheBatchGoOn)
{
    TestPluginBehaviour behaviour;
    // One default parameter, so that index 0 in the parameter request refers to something.
    behaviour.parameters = {TestPluginBehaviour::Parameter{}};
    behaviour.wantsUndoContextUpdates = true;
    TestFormat::define("test.failing", behaviour);
    // A request of each family, made to fail inside the plug-in; requests that expect a
    // reply carry id 7.
    struct Case {
        char const* family;
        char const* failingCall; // empty: the debug action throws by itself
        std::function<void(RequestBatchBytes&)> write;
        char const* answered;    // the type name in the error reply; null: no reply expected
    };
    std::vector<Case> const cases{
        {"parameters", "getParameterValueTextForValue",
         [](RequestBatchBytes& b) { b.request(COMPUTE_PARAMETER_TEXT).int32(7).int32(5).int32(0).float64(0.25); },
         "ComputeParameterTextFromNormalizedValueRequest"},
        {"editor", "closeEditor", [](RequestBatchBytes& b) { b.request(CLOSE_GUI).int32(5); }, nullptr},
        {"processing", "reactivate",
         [](RequestBatchBytes& b) { b.request(READY_TO_RESTART_PROCESSING).int32(7).int32(5); },
         "ReadyToRestartProcessingRequest"},
        {"channel", "setChannelName", [](RequestBatchBytes& b) { b.request(SET_CHANNEL_NAME).int32(5).string("Bass"); },
         nullptr},
        {"undo", "setUndoName Step", [](RequestBatchBytes& b) { b.request(SET_UNDO_NAME).int32(5).string("Step"); },
         nullptr},
        {"debug", "", [](RequestBatchBytes& b) { b.request(DEBUG_ACTION).int32(5).string("test-throw"); }, nullptr},
    };
    SmartPtr<TestFormatInstance> instance;
    std::vector<std::vector<TestEngine::Response>> answers(cases.size());
    drive([&] {
        onMainThread([&] { instance = TestFormat::createAndFinish(*mHost, *mHandler, 5, "test.failing"); });
        // Takes the initial notifications off the connection before the first case is written.
        nextPrinted();
        for (std::size_t i = 0; i < cases.size(); ++i) {
            // Switched on the main thread, where the requests do their work, and before the batch
            // is written, so that the failure hits this case's request. An empty name lets no call
            // fail, which the debug case needs.
            onMainThread([&] { instance->behaviour().throwFrom = cases[i].failingCall; });
            RequestBatchBytes batch; // one batch: the ping after the failed request still runs
            cases[i].write(batch);
            batch.request(PING).int32(9);
            mEngine.write(batch.bytes(), false);
            // Replies may arrive spread over several batches, with notifications among them, so
            // this reads on until the ping's reply 9 is there. If no batch comes, the loop ends
            // and the reply count below fails instead of the test hanging.
            for (bool pinged = false; !pinged;) {
                std::optional<TestEngine::Batch> next = mEngine.nextBatch();
                if (!next) {
                    break;
                }
                for (TestEngine::Response const& response : *next) {
                    if (!response.notification) {
                        answers[i].push_back(response);
                        pinged = pinged || response.requestId == 9;
                    }
                }
            }
        }
        // Destroying an instance calls into the plug-in as well, closeEditor included, so no call
        // may be set to fail from here on.
        onMainThread([&] { instance->behaviour().throwFrom.clear(); });
        mEngine.write(RequestBatchBytes().request(DESTROY).int32(5).request(PING).int32(10).bytes(), false);
        nextPrinted();
    });

    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].family);
        // For the parameters case the whole error reads "Could not run
        // ComputeParameterTextFromNormalizedValueRequest: Test plug-in failed in
        // getParameterValueTextForValue". The debug case has no failing call, so its action name
        // stands in.
        std::string const failure =
            std::string("Test plug-in failed in ") + (*cases[i].failingCall != 0 ? cases[i].failingCall : "test-throw");
        std::vector<TestEngine::Response> const& replies = answers[i];
        // A request that expects a reply gives two, its error and the ping's; any other gives the
        // ping's alone, and its failure must not show up as a reply.
        ASSERT_EQ(replies.size(), cases[i].answered != nullptr ? 2u : 1u);
        if (cases[i].answered != nullptr) {
            EXPECT_EQ(replies[0].requestId, 7);
            EXPECT_FALSE(replies[0].success);
            EXPECT_EQ(replies[0].errorMessage, std::string("Could not run ") + cases[i].answered + ": " + failure);
        }
        EXPECT_EQ(replies.back().requestId, 9);
        EXPECT_TRUE(replies.back().success);
    }
}

TEST(PluginInstanceEngineDeathTest, aHangingMainThreadAnswersNothingAndACrashEndsTheHost)
{
    GTEST_FLAG_SET(death_test_style, "fast"); // a re-run child would start an X server of its own
    ensureDisplay();
    // Each child plays host and engine; it ends itself from the engine's thread.
    auto hostWithEngine = [](std::string const& action, std::function<void(TestEngine&)> const& judge) {
        // Death tests match their pattern against standard error, while the host logs to standard
        // output.
        dup2(2, 1); // the log lines, where the death test looks
        SmartPtr<PluginHost> host = PluginHost::create();
        TestEngine engine;
        SmartPtr<RemotePluginHostProxyHandler> handler = engine.connectHandler(*host);
        handler->start();
        // The engine needs a thread of its own because the main thread is taken by the host loop,
        // which in the first case stops answering.
        std::thread driver([&] {
            engine.nextBatch(); // the initial notifications: the instance exists
            engine.write(RequestBatchBytes().request(DEBUG_ACTION).int32(5).string(action).bytes());
            judge(engine);
        });
        // Posted before the loop starts, so the instance is created on the main thread as soon as
        // run() handles its queue.
        host->postToMainThread([&] { TestFormat::createAndFinish(*host, *handler, 5, "test.plain"); });
        host->run();
        driver.join();
        // Reached only if the loop returns by itself. Code 3 fits neither expectation below, so
        // that would fail the test.
        std::_Exit(3);
    };
    EXPECT_EXIT(hostWithEngine("simulate-hang",
                               [](TestEngine& engine) {
                                   // The main thread should be stuck in the debug action by now,
                                   // so this ping must stay unanswered.
                                   engine.write(RequestBatchBytes().request(PING).int32(1).bytes());
                                   // A host that answers does so within milliseconds.
                                   bool const answered = engine.nextBatch(std::chrono::seconds(2)).has_value();
                                   // Ends the child from the engine's thread without running
                                   // destructors or joining, as the hanging main thread could not
                                   // take part in an orderly exit.
                                   std::_Exit(answered ? 1 : 0);
                               }),
                ::testing::ExitedWithCode(0), "");
    // Waiting for a batch keeps the driver thread busy while the main thread runs into the illegal
    // state, whose text has to appear on standard error.
    EXPECT_DEATH(hostWithEngine("simulate-crash", [](TestEngine& engine) { engine.nextBatch(); }),
                 "Illegal state: simulate crash with illegal state");
}
