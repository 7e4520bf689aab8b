// An instance with an undo history in a host of this process on the real engine
// connection: the engine's changes become undo states, the engine moves the instance
// back, and a new instance recovers a state from the file the first one left.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "plugin/instance/PluginInstanceState.h"
#include "plugin/instance/PluginParameterInfo.h"
#include "plugin/instance/PluginParameterState.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"

using base::core::SmartPtr;

namespace {

using Names = std::vector<std::string>;

using EngineRequestType::RESTORE_UNDO_STATE;
using EngineRequestType::PARAMETER_ADJUSTED_FROM_APPLICATION;

// Turns batches of responses from a host into lines of text, a reply becoming "reply <id>" with
// any error text behind it, and drives undo over the real engine connection. adjust() and
// restore() write requests, and until() then reads batches up to an expected line, so a step ends
// with the host's own answer. Creation makes state 1 and each finished change takes the next id.
// The history file outlives the first instance or host, and a second one given the same file
// recovers a state from it.
Names printed(TestEngine::Batch const& batch)
{
    Names names;
    for (TestEngine::Response const& response : batch) {
        names.push_back(response.notification ? response.printed
                                              : "reply " + std::to_string(response.requestId) +
                                                    (response.success ? "" : " error: " + response.errorMessage));
    }
    return names;
}

// The responses of the batches that come until one holds `last` (a printed
// notification's start or "reply <id>"); the reply to `replyId` goes to `reply`.
Names until(TestEngine& engine, std::string const& last, int32_t replyId = 0, SmartPtr<PluginHostReply>* reply = nullptr)
{
    Names all;
    for (;;) {
        std::optional<TestEngine::Batch> batch = engine.nextBatch();
        // When no further batch comes, the lines gathered so far are still returned, so the
        // caller's own checks show how far the host got.
        if (!batch) {
            ADD_FAILURE() << "no batch with " << last;
            return all;
        }
        bool found = false;
        for (TestEngine::Response const& response : *batch) {
            // Replies are matched by request id. With the default null `reply` nothing is stored
            // and the caller just gets the text.
            if (!response.notification && response.requestId == replyId && reply != nullptr) {
                *reply = response.reply;
            }
        }
        for (std::string const& name : printed(*batch)) {
            all.push_back(name);
            // This compares beginnings only, so "reply 3" also matches "reply 3 error: ...". The
            // loop goes on after a match, so lines behind it in the same batch are returned as
            // well.
            found = found || name.rfind(last, 0) == 0;
        }
        if (found) {
            return all;
        }
    }
}

void adjust(TestEngine& engine, int32_t instanceId, uint32_t parameterId, double newValue, double oldValue)
{
    // This request carries no request id and so gets no reply. Callers wait for the notification
    // that the change was made.
    engine.write(RequestBatchBytes()
                     .request(PARAMETER_ADJUSTED_FROM_APPLICATION)
                     .int32(instanceId)
                     .int32(static_cast<int32_t>(parameterId))
                     .float64(newValue)
                     .float64(oldValue)
                     .bytes());
}

void restore(TestEngine& engine, int32_t requestId, int32_t instanceId, uint32_t stateId)
{
    // The request id comes first here and returns in the reply, which is what callers pass to
    // until().
    engine.write(
        RequestBatchBytes().request(RESTORE_UNDO_STATE).int32(requestId).int32(instanceId).int32(static_cast<int32_t>(stateId)).bytes());
}

// One line of the account scripts/demo-hostrig shows of the zam case.
template <class... Values>
void tell(char const* format, Values... values)
{
    std::printf("  | ");
    // The format goes to printf as it is, so the values must fit its conversions; that is why
    // callers cast process ids to int. The flush below keeps these lines in order with output of
    // other processes.
    std::printf(format, values...);
    std::printf("\n");
    std::fflush(stdout);
}

class PluginUndoEngineTest : public RemoteHostTest {
protected:
    PluginUndoEngineTest() : RemoteHostTest(1) {}

    base::core::testing::TemporaryDirectory mDirectory;
};

} // namespace

TEST_F(PluginUndoEngineTest, changesBecomeStatesTheEngineMovesBetweenAndANewInstanceRecovers)
{
    TestPluginBehaviour behaviour;
    behaviour.parameters = {{3, "Gain", {}, 0.25}};
    TestFormat::define("test.undo-engine", behaviour);
    CreateArguments arguments;
    arguments.pluginId = "test.undo-engine";
    arguments.undoFile = mDirectory.file("instance.history");

    Names first, second, undone, missing;
    bool recoveredFlag = false;
    // The lambda plays the engine, and the checks follow after drive(). An ASSERT in here leaves
    // only the lambda, so recoveredFlag starts as false and still fails the test if the reply
    // never came.
    drive([&] {
        sendCreate(mEngine, arguments);
        until(mEngine, "reply 1");

        // Two changes: each finishes once it has been quiet for a while.
        adjust(mEngine, 1, 3, 0.5, 0.25);
        // Waiting here keeps the two adjustments apart. Sent together, they could end up in one
        // change and the ids below would not fit.
        first = until(mEngine, "PluginMadeUndoableChangeNotification");
        adjust(mEngine, 1, 3, 0.75, 0.5);
        second = until(mEngine, "PluginMadeUndoableChangeNotification");

        restore(mEngine, 2, 1, 2);
        undone = until(mEngine, "reply 2");
        // No state has this id, so the reply must carry an error and no value may be sent with it.
        restore(mEngine, 3, 1, 99);
        missing = until(mEngine, "reply 3");

        // The first instance is destroyed before another one opens the same history file.
        mEngine.write(RequestBatchBytes().request(EngineRequestType::DESTROY).int32(1).bytes());
        // A new instance recovers state 3 instead of loading a preset.
        CreateArguments again = arguments;
        again.requestId = 4;
        again.instanceId = 2;
        // State 2 was current when the first instance went. State 3 had been undone but is still
        // in the file, so it can be recovered.
        again.undoState = 3;
        again.recover = true;
        sendCreate(mEngine, again);
        SmartPtr<PluginHostReply> created;
        until(mEngine, "reply 4", 4, &created);
        auto const* reply = dynamic_cast<CreatePluginInstanceReply const*>(created.get());
        ASSERT_NE(nullptr, reply);
        recoveredFlag = reply->getInstanceState()->isUndoRestoreInProgress();
    });

    EXPECT_EQ((Names{"PluginStartedMakingUndoableChangeNotification()",
                     "PluginMadeUndoableChangeNotification(changeName: \"Change Gain\", changeId: 2 0x00000002, "
                     "fromChangeId: 1 0x00000001)"}),
              first);
    EXPECT_EQ((Names{"PluginStartedMakingUndoableChangeNotification()",
                     "PluginMadeUndoableChangeNotification(changeName: \"Change Gain\", changeId: 3 0x00000003, "
                     "fromChangeId: 2 0x00000002)"}),
              second);
    // The notification names the parameter by its index 0, although the engine adjusted it by its
    // id 3. The value 0.5 is the old value of the change that led from state 2 to state 3.
    EXPECT_EQ((Names{"UpdateParameterValueDueToUndoOrRedoNotification(parameterIndex: 0 0x00000000, value: 0.5)", "reply 2"}), undone);
    EXPECT_EQ(Names{"reply 3 error: State not found with id 99"}, missing);
    EXPECT_TRUE(recoveredFlag);
}

TEST(PluginUndoZamTest, aRealHostUndoesZamCompChangesAndANewHostRecoversThemAfterAKill)
{
    std::string const path = "/usr/lib/clap/ZamComp.clap";
    // A process can load only libraries of its own pointer size, so the test needs a 32-bit build
    // as well as the installed plug-in.
    if (sizeof(void*) != 4 || access(path.c_str(), R_OK) != 0) {
        GTEST_SKIP() << "the zam CLAP plug-ins are i386 libraries";
    }
    ensureDisplay();
    base::core::testing::TemporaryDirectory directory;
    CreateArguments arguments;
    arguments.location = path;
    arguments.pluginId = "com.zamaudio.ZamComp";
    arguments.undoFile = directory.file("zamcomp.history");
    // These outlive the first host: the values sent to it are what the second host has to report.
    std::vector<uint32_t> ids;
    std::vector<double> oldValues, newValues;
    {
        TestEngine engine(1);
        ASSERT_TRUE(engine.launchHost());
        sendCreate(engine, arguments);
        SmartPtr<PluginHostReply> created;
        until(engine, "reply 1", 1, &created);
        auto const* reply = dynamic_cast<CreatePluginInstanceReply const*>(created.get());
        ASSERT_NE(nullptr, reply) << engine.output();
        auto const& states = reply->getInstanceState()->getParameterStates();
        ASSERT_GE(states.size(), 3u);
        tell("host %d made ZamComp.clap with the history file %s: state 1", static_cast<int>(engine.getHostPid()),
             arguments.undoFile.c_str());
        // Three changes, states 2 to 4.
        for (uint32_t i = 0; i < 3; ++i) {
            ids.push_back(states[i]->getParameterInfo().mId);
            oldValues.push_back(states[i]->getValue());
            // A quarter step away from the nearer end keeps a value between 0 and 1 in that range:
            // 0.3 becomes 0.55 and 0.7 becomes 0.45.
            newValues.push_back(oldValues[i] < 0.5 ? oldValues[i] + 0.25 : oldValues[i] - 0.25);
            adjust(engine, 1, ids[i], newValues[i], oldValues[i]);
            Names made = until(engine, "PluginMadeUndoableChangeNotification");
            // The first change leads to state 2, hence i + 2. The space behind the number keeps 2
            // from matching 20, and the small c keeps fromChangeId from matching.
            EXPECT_NE(std::string::npos, made.back().find("changeId: " + std::to_string(i + 2) + " ")) << made.back();
            tell("state %u: parameter %u from %g to %g; the host announces %s", i + 2, ids[i], oldValues[i], newValues[i],
                 made.back().c_str());
        }
        restore(engine, 2, 1, 2);
        Names undone = until(engine, "reply 2");
        // From state 4 to state 2 two changes are undone, the newest first: index 2, then index 1,
        // and the reply as the third line.
        ASSERT_EQ(3u, undone.size()) << engine.output();
        EXPECT_NE(std::string::npos, undone[0].find("parameterIndex: 2 ")) << undone[0];
        EXPECT_NE(std::string::npos, undone[1].find("parameterIndex: 1 ")) << undone[1];
        tell("undo to state 2; the host answers:");
        for (std::string const& line : undone) {
            tell("  %s", line.c_str());
        }
        tell("SIGKILL to host %d", static_cast<int>(engine.getHostPid()));
        // The history is durable as each state is announced: nothing else is waited for.
        kill(engine.getHostPid(), SIGKILL);
        EXPECT_NE(-1, engine.waitForExit());
    }
    TestEngine engine(1);
    ASSERT_TRUE(engine.launchHost());
    // The killed host stood at state 2, but the change to state 4 was announced before that and so
    // must be in the file.
    arguments.undoState = 4;
    arguments.recover = true;
    sendCreate(engine, arguments);
    SmartPtr<PluginHostReply> created;
    until(engine, "reply 1", 1, &created);
    auto const* reply = dynamic_cast<CreatePluginInstanceReply const*>(created.get());
    ASSERT_NE(nullptr, reply) << engine.output();
    EXPECT_TRUE(reply->getInstanceState()->isUndoRestoreInProgress()) << engine.output();
    auto const& states = reply->getInstanceState()->getParameterStates();
    tell("a new host %d asked to recover state 4 from the file reports:", static_cast<int>(engine.getHostPid()));
    for (uint32_t i = 0; i < 3 && i < states.size(); ++i) {
        EXPECT_DOUBLE_EQ(newValues[i], states[i]->getValue()) << "parameter " << ids[i];
        tell("  parameter %u = %g (the value of the change: %g)", ids[i], states[i]->getValue(), newValues[i]);
    }
    // The engine learns from the reply which parameters the recovery moved. Three different ones
    // were changed, so all three indexes are listed.
    EXPECT_EQ((std::vector<int32_t>{0, 1, 2}), reply->getInstanceState()->getUndoRedoParameterIndices());
}
