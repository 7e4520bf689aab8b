// An instance with an undo history in a host of this process on the real engine
// connection: the engine's changes become undo states, the engine moves the instance
// back, and a new instance recovers a state from the file the first one left.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugin/PluginInstanceState.h"
#include "plugin/messages/replies/CreatePluginInstanceReply.h"
#include "support/RemoteHostFixture.h"
#include "support/StreamTestSupport.h"

using base::core::SmartPtr;

namespace {

using Names = std::vector<std::string>;

// Type numbers that open a request on the wire. The two helpers below write them by hand, so they
// must stay equal to what the host reads.
constexpr int32_t RESTORE_UNDO_STATE = 37;
constexpr int32_t PARAMETER_ADJUSTED_FROM_APPLICATION = 43;

class PluginUndoEngineTest : public RemoteHostTest {
protected:
    PluginUndoEngineTest() : RemoteHostTest(1) {}

    // Puts notifications and replies into one list of texts, so a test can compare their order
    // too. A failed reply becomes, for example, "reply 3 error: State not found with id 99".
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
    // notification's start or "reply <id>"); the reply of `replyId` is kept.
    Names until(std::string const& last, int32_t replyId = 0)
    {
        // Takes whole batches: names that follow the match in its batch are returned as well, and
        // later batches stay unread for the next call.
        Names all;
        for (;;) {
            std::optional<TestEngine::Batch> batch = mEngine.nextBatch();
            // Without a further batch the wait cannot succeed, so it records a failure and returns
            // what came so far instead of looping on.
            if (!batch) {
                ADD_FAILURE() << "no batch with " << last;
                return all;
            }
            bool found = false;
            for (TestEngine::Response const& response : *batch) {
                // The requests here use ids from 1 to 4, so the default replyId of 0 keeps
                // nothing. The batch ends with this loop pass; mReply holds on to the reply beyond
                // it.
                if (!response.notification && response.requestId == replyId) {
                    mReply = response.reply;
                }
            }
            for (std::string const& name : printed(*batch)) {
                all.push_back(name);
                // A prefix match, so "reply 2" also accepts "reply 2 error: ..." and a failed
                // request ends the wait too. The match is remembered while the rest of the batch
                // is collected.
                found = found || name.rfind(last, 0) == 0;
            }
            if (found) {
                return all;
            }
        }
    }

    // The new value goes before the old one. There is no request id and so no reply to wait for;
    // callers wait for the notification of the finished change.
    void adjust(int32_t instanceId, uint32_t parameterId, double newValue, double oldValue)
    {
        mEngine.write(RequestBatchBytes()
                          .request(PARAMETER_ADJUSTED_FROM_APPLICATION)
                          .int32(instanceId)
                          .int32(static_cast<int32_t>(parameterId))
                          .float64(newValue)
                          .float64(oldValue)
                          .bytes());
    }

    // Carries a request id ahead of the instance, so success and failure both come back as a reply
    // with that id.
    void restore(int32_t requestId, int32_t instanceId, uint32_t stateId)
    {
        mEngine.write(RequestBatchBytes()
                          .request(RESTORE_UNDO_STATE)
                          .int32(requestId)
                          .int32(instanceId)
                          .int32(static_cast<int32_t>(stateId))
                          .bytes());
    }

    base::core::testing::TemporaryDirectory mDirectory;
    SmartPtr<PluginHostReply> mReply;
};

} // namespace

TEST_F(PluginUndoEngineTest, changesBecomeStatesTheEngineMovesBetweenAndANewInstanceRecovers)
{
    TestPluginBehaviour behaviour;
    // The parameter has id 3 but is the first in the list. Requests name it by the id 3, while the
    // undo notification names it by the index 0.
    behaviour.parameters = {{3, "Gain", {}, 0.25}};
    TestFormat::define("test.undo-engine", behaviour);
    CreateArguments arguments;
    arguments.pluginId = "test.undo-engine";
    arguments.undoFile = mDirectory.file("instance.history");

    Names first, second, undone, missing;
    bool recoveredFlag = false;
    drive([&] {
        sendCreate(mEngine, arguments);
        until("reply 1");

        // Two changes: each finishes once it has been quiet for a while.
        adjust(1, 3, 0.5, 0.25);
        // Waiting for the finished change before the next adjust keeps the two apart as separate
        // states: 2 holds 0.5 and 3 holds 0.75, with 1 as the starting point.
        first = until("PluginMadeUndoableChangeNotification");
        adjust(1, 3, 0.75, 0.5);
        second = until("PluginMadeUndoableChangeNotification");

        // Request 2 moves instance 1 from state 3 back to state 2.
        restore(2, 1, 2);
        undone = until("reply 2");
        restore(3, 1, 99);
        missing = until("reply 3");

        // Sent before the second create, because both instances use the same history file.
        mEngine.write(RequestBatchBytes().request(EngineRequestType::DESTROY).int32(1).bytes());
        // A new instance recovers state 3 instead of loading a preset.
        CreateArguments again = arguments;
        again.requestId = 4;
        again.instanceId = 2;
        // State 3 is asked for although the first instance was last moved back to state 2, so
        // states after the current one must survive in the file.
        again.undoState = 3;
        again.recover = true;
        sendCreate(mEngine, again);
        until("reply 4", 4);
        auto const* reply = dynamic_cast<CreatePluginInstanceReply const*>(mReply.get());
        // Also catches a reply that never came. ASSERT leaves only the lambda, so recoveredFlag
        // stays false and the checks below still run.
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
    // The changed value has to reach the engine before the reply that ends the restore.
    EXPECT_EQ((Names{"UpdateParameterValueDueToUndoOrRedoNotification(parameterIndex: 0 0x00000000, value: 0.5)", "reply 2"}), undone);
    // The reply stands alone: an unknown state must not send any parameter value.
    EXPECT_EQ(Names{"reply 3 error: State not found with id 99"}, missing);
    EXPECT_TRUE(recoveredFlag);
}
