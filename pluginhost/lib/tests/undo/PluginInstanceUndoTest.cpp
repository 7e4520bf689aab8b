// The instance's undo glue: its history, the plug-in's own undo calls and their
// faults, and the engine's undo requests.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/IOException.h"
#include "plugin/host/PluginHost.h"
#include "plugin/messages/requests/BeginOrEndTouchParameterFromApplicationRequest.h"
#include "plugin/messages/requests/UndoRequests.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "support/InstanceTestSupport.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::captureFd;

namespace {

// Calls an instance's undo methods directly, or runs the engine's request objects on it, and
// compares the results on three sides: the notifications and replies sent to the engine, the calls
// in the test plug-in's journal, and the current state of the history. Tests start from finished()
// for an instance without a history, or from withHistory() for one whose current state is 1.
// Reading sent() also empties it, so a read covers the step since the one before.
char const* const MISBEHAVING = "PluginMisbehavingNotification";
char const* const STARTED = "PluginStartedMakingUndoableChangeNotification";
char const* const MADE = "PluginMadeUndoableChangeNotification";

// Tests move this time forward by hand, so limits such as FINISH_CHANGE_AT_END_OF_EDIT_MS pass
// without sleeping. SetUp() sets it back, since a test may leave it advanced.
int64_t sNow = 0;
int64_t fakeClock() { return sNow; }

class PluginInstanceUndoTest : public InstanceRecordingTest {
protected:
    void SetUp() override
    {
        InstanceRecordingTest::SetUp();
        TestPluginBehaviour behaviour;
        // The ids 3 and 5 differ from the positions 0 and 1, so a mix-up of id and index would
        // show. Version 2 is the one delta format this plug-in accepts.
        behaviour.parameters = {{3, "Gain", {}, 0.25}, {5, "Pan", {}, 0.5}};
        behaviour.undoDeltaVersions = {2};
        TestFormat::define("test.undo", behaviour);
        sNow = 1000000;
    }

    void TearDown() override
    {
        // The instances go first, then the wait lets the writer thread finish what their histories
        // queued. mDirectory is a member and is destroyed later still, with the fixture.
        InstanceRecordingTest::TearDown();
        PluginUndoHistory::waitForUndoWriterThread();
    }

    // A finished instance with an undo history in a file of its own.
    TestFormatInstance& withHistory(std::string const& pluginId = "test.undo")
    {
        TestFormatInstance& instance = finished(pluginId);
        captureFd(1, [&] { instance.initUndoHistory(String(mDirectory.file("undo.history").c_str())); });
        EXPECT_NE(nullptr, instance.getUndoHistory());
        // ASSERT_NE works only in functions that return void, so the check above is an EXPECT_NE
        // and this test keeps a missing history from being dereferenced.
        if (instance.getUndoHistory() != nullptr) {
            instance.getUndoHistory()->setClock(&fakeClock);
        }
        // Calls the plug-in received while it was set up are dropped, so a test can compare
        // calls() with an exact list.
        instance.clearJournal();
        return instance;
    }

    // The names of what was sent, and the text of every misbehaviour report among them.
    std::vector<std::string> sentTypes() { return typesOf(sent()); }

    template <class Request>
    void run(SmartPtr<Request> const& request, int32_t instanceId = 1)
    {
        // No connection is involved: the request gets its handler and instance id by hand before
        // it runs on the test's thread, and its reply ends up in sent() beside the notifications.
        request->setHandler(mHandler.get());
        request->setPluginInstanceId(instanceId);
        captureFd(1, [&] { request->run(*mHost); });
    }

    base::core::testing::TemporaryDirectory mDirectory;
};

bool contains(std::vector<std::string> const& texts, std::string const& part)
{
    for (std::string const& text : texts) {
        if (text.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

} // namespace

TEST_F(PluginInstanceUndoTest, longRunningChangesOutOfSequenceAreReportedOnceAndChangeNothing)
{
    TestFormatInstance& instance = finished("test.plain");
    // No change is open, so this cancel is out of sequence and uses up the instance's one report
    // of that kind.
    captureFd(1, [&] { instance.cancelUndoableChange(); });
    std::vector<std::string> printed = sent();
    ASSERT_EQ(1u, printed.size());
    EXPECT_TRUE(contains(printed, "clap_host_undo.cancel_change() can only be called if begin_change has been called"))
        << printed[0];
    instance.beginUndoableChange();
    // Beginning again while a change is open is out of sequence too. Nothing is sent this time,
    // and the change opened by the first begin stays open until the cancel below.
    captureFd(1, [&] { instance.beginUndoableChange(); });
    EXPECT_TRUE(instance.isUndoableChangeOpen());
    EXPECT_TRUE(sent().empty()) << "one flag for both kinds: reported once";
    instance.cancelUndoableChange();
    EXPECT_FALSE(instance.isUndoableChangeOpen());
}

TEST_F(PluginInstanceUndoTest, undoCallsOffTheMainThreadAreRefusedAndRequestsSendWithoutAHistory)
{
    TestFormatInstance& instance = finished("test.plain");
    captureFd(1, [&] {
        instance.onOwnThread([](TestFormatInstance& plugin) {
            plugin.requestUndo();
            plugin.beginUndoableChange();
        });
        // The reports made on the other thread wait in a queue until this call sends them. Two
        // refused calls lead to a single report, the one about requesting undo.
        instance.sendQueuedMisbehavingNotifications();
    });
    std::vector<std::string> printed = sent();
    EXPECT_EQ(std::vector<std::string>{MISBEHAVING}, typesOf(printed));
    EXPECT_TRUE(contains(printed, "requesting undo must be called on the main thread"));
    EXPECT_FALSE(instance.isUndoableChangeOpen());
    // On the main thread both requests go out although there is no history: they only ask the
    // engine, and nothing is undone here.
    instance.requestUndo();
    instance.requestRedo();
    EXPECT_EQ((std::vector<std::string>{"RequestUndoNotification", "RequestRedoNotification"}), sentTypes());
}

TEST_F(PluginInstanceUndoTest, aDeltaThePluginCannotTakeBackIsRecordedAsTheWholeState)
{
    TestFormatInstance& instance = withHistory("test.plain");
    // With false and 0 the plug-in declares no delta format, yet it still counts as one that
    // reports its own changes. The delta passed below therefore has no version it could be undone
    // with.
    instance.configureUndoSupport(false, 0, false);
    uint8_t const bytes[] = {1, 2};
    for (int round = 0; round < 2; ++round) {
        captureFd(1, [&] {
            instance.undoableChangeMade(String("Draw"), bytes, 2, true);
            instance.getUndoHistory()->finishUndoableChange();
            instance.sendQueuedMisbehavingNotifications();
        });
        std::vector<std::string> printed = sent();
        if (round == 0) {
            EXPECT_TRUE(contains(printed, "An undo delta cannot be provided if plug-in does not support undo deltas"));
            EXPECT_TRUE(contains(printed, "Undoable delta change provided that is not a supported version"));
        } else {
            EXPECT_FALSE(contains(printed, "undo delta")) << "reported once";
        }
        // In the first round the misbehaviour reports are in the list as well, so only its last
        // entry is compared. The change is recorded in both rounds, whether or not a report went
        // out.
        std::vector<std::string> types = typesOf(printed);
        ASSERT_FALSE(types.empty());
        EXPECT_EQ(MADE, types.back());
        EXPECT_TRUE(contains(printed, "\"Draw\""));
    }
    // The two delta bytes were not kept. The plug-in was asked to save its whole state instead,
    // which is what makes the new state a complete one.
    EXPECT_EQ("saveState", instance.calls().back());
    EXPECT_TRUE(instance.getUndoHistory()->getCurrentState()->isCompleteState());
}

TEST_F(PluginInstanceUndoTest, deltasOfASupportedFormatAreUndoneAndRedoneByThePlugin)
{
    TestFormatInstance& instance = withHistory();
    instance.configureUndoSupport(true, 2, true);
    uint8_t const bytes[] = {7, 8};
    instance.beginUndoableChange();
    // Reporting the finished change also closes the long-running one begun above, so no cancel is
    // needed. Once the history finishes it, it is state 2 with state 1 as its parent.
    instance.undoableChangeMade(String("Draw"), bytes, 2, true);
    EXPECT_FALSE(instance.isUndoableChangeOpen());
    instance.getUndoHistory()->finishUndoableChange();
    sent();
    String error;
    captureFd(1, [&] {
        // Going from 2 to its parent 1 hands the plug-in the recorded bytes to undo, and going
        // back to 2 hands it the same bytes to redo.
        EXPECT_TRUE(instance.restoreUndoState(1, error));
        EXPECT_TRUE(instance.restoreUndoState(2, error));
    });
    EXPECT_EQ((std::vector<std::string>{"undoDelta 7,8 v2", "redoDelta 7,8 v2"}), instance.calls());

    // What the plug-in cannot take back is refused before it reaches the plug-in.
    try {
        instance.checkUndoDeltaFormatSupported(3);
        ADD_FAILURE() << "no exception";
    } catch (base::core::IOException const& exception) {
        EXPECT_EQ("Plug-in does not support undo delta format version 3", exception.getMessage().getStdString());
    }
    // Version 2 was accepted above. After the plug-in withdraws its delta support, that version is
    // refused as well.
    instance.configureUndoSupport(false, 0, false);
    EXPECT_THROW(instance.checkUndoDeltaFormatSupported(2), base::core::IOException);
}

TEST_F(PluginInstanceUndoTest, aChangeMadeWhileRestoringIsRefused)
{
    TestFormatInstance& instance = withHistory();
    // The history is put into this mode directly, without a restore, so the refusal below depends
    // on the mode alone.
    instance.getUndoHistory()->enterRestoringMode();
    captureFd(1, [&] {
        instance.undoableChangeMade(String("Draw"), nullptr, 0, false);
        instance.sendQueuedMisbehavingNotifications();
    });
    std::vector<std::string> printed = sent();
    EXPECT_TRUE(contains(printed, "An undable change can't be made while restoring from undo"));
    EXPECT_FALSE(instance.getUndoHistory()->isChangeInProgress());
}

TEST_F(PluginInstanceUndoTest, theEngineUndoesAParameterItAdjustedAndIsToldTheOldValue)
{
    TestFormatInstance& instance = withHistory();
    // The arguments are the parameter id, the new value and the old one. The old value 0.25 is
    // what the undo to state 1 must bring back, both in the notification and in the cached value.
    instance.parameterAdjustedFromApplication(3, 0.9, 0.25);
    instance.getUndoHistory()->finishUndoableChange();
    EXPECT_EQ((std::vector<std::string>{STARTED, MADE}), sentTypes());

    SmartPtr<RestorePluginUndoStateRequest> restore(new RestorePluginUndoStateRequest(nullptr));
    restore->setValue(1);
    run(restore);
    std::vector<std::string> printed = sent();
    EXPECT_EQ((std::vector<std::string>{"UpdateParameterValueDueToUndoOrRedoNotification", "PluginHostVoidReply"}),
              typesOf(printed));
    EXPECT_TRUE(contains(printed, "0.25")) << printed[0];
    EXPECT_EQ(0.25, instance.getCachedParameterValue(3));
}

TEST_F(PluginInstanceUndoTest, aRestoreDuringAChangeIsAcceptedAtOnceAndRunsWhenTheChangeEnds)
{
    TestFormatInstance& instance = withHistory();
    instance.parameterAdjustedFromApplication(3, 0.9, 0.25);
    instance.getUndoHistory()->finishUndoableChange();
    // State 2 is finished at this point. The open edit and the adjustment of parameter 5 keep a
    // second change in progress, which would otherwise become state 3.
    instance.getUndoHistory()->beginEdit();
    instance.parameterAdjustedFromApplication(5, 0.1, 0.5);
    sent();
    SmartPtr<RestorePluginUndoStateRequest> restore(new RestorePluginUndoStateRequest(nullptr));
    restore->setValue(1);
    run(restore);
    // The engine gets its reply at once, but no value is sent and state 2 stays current, because
    // the restore is held back while the change runs.
    EXPECT_EQ(std::vector<std::string>{"PluginHostVoidReply"}, sentTypes());
    EXPECT_EQ(2u, instance.getUndoHistory()->getCurrentState()->getId());

    SmartPtr<BeginOrEndTouchParameterFromApplicationRequest> touch(new BeginOrEndTouchParameterFromApplicationRequest(nullptr));
    touch->setIsBegin(false);
    // The time has to move before the request runs, because ending the edit is what ends the
    // change. The change is then cancelled instead of being made into a state, and the waiting
    // restore goes to state 1.
    sNow += PluginUndoHistory::FINISH_CHANGE_AT_END_OF_EDIT_MS;
    run(touch);
    std::vector<std::string> types = sentTypes();
    EXPECT_EQ("PluginCanceledUndoableChangeNotification", types.at(0));
    EXPECT_EQ(1u, instance.getUndoHistory()->getCurrentState()->getId());
}

TEST_F(PluginInstanceUndoTest, withoutAHistoryARestoreIsAnErrorAndTheContextOnlyReachesAPluginThatAsked)
{
    TestFormatInstance& instance = finished("test.undo");
    SmartPtr<RestorePluginUndoStateRequest> restore(new RestorePluginUndoStateRequest(nullptr));
    restore->setValue(5);
    run(restore);
    std::vector<std::string> printed = sent();
    ASSERT_EQ(1u, printed.size());
    EXPECT_TRUE(contains(printed, "Could not undo or redo to state 5 because the undo history is not present")) << printed[0];

    // The same four requests are sent twice, before and after the plug-in asks for the undo
    // context, so the different journals can only come from that wish.
    auto sendContext = [&] {
        SmartPtr<SetUndoNameRequest> name(new SetUndoNameRequest(nullptr));
        name->setValue(String("Draw"));
        run(name);
        SmartPtr<SetCanUndoRequest> canUndo(new SetCanUndoRequest(nullptr));
        canUndo->setValue(true);
        run(canUndo);
        SmartPtr<SetRedoNameRequest> redoName(new SetRedoNameRequest(nullptr));
        redoName->setValue(String("Erase"));
        run(redoName);
        SmartPtr<SetCanRedoRequest> canRedo(new SetCanRedoRequest(nullptr));
        canRedo->setValue(false);
        run(canRedo);
    };
    instance.clearJournal();
    sendContext();
    EXPECT_TRUE(instance.calls().empty());
    instance.setWantsUndoContextUpdates(true);
    EXPECT_EQ(std::vector<std::string>{"SetWantsUndoContextUpdatesNotification"}, sentTypes());
    sendContext();
    EXPECT_EQ((std::vector<std::string>{"setUndoName Draw", "setCanUndo 1", "setRedoName Erase", "setCanRedo 0"}),
              instance.calls());
}

TEST_F(PluginInstanceUndoTest, bulkReportsAskForACompleteStateUnlessSuppressedOrThePluginManagesUndo)
{
    TestFormatInstance& instance = withHistory();
    instance.suppressCompleteStateFor(100000);
    instance.parameterValuesChanged();
    instance.updateParameterValuesFromPlugin();
    EXPECT_FALSE(instance.getUndoHistory()->isChangeInProgress());
    // A negative time ends the suppression, so the same bulk report that was ignored a moment ago
    // now starts a change.
    instance.suppressCompleteStateFor(-1);
    instance.updateParameterValuesFromPlugin();
    EXPECT_TRUE(instance.getUndoHistory()->isChangeInProgress());
    captureFd(1, [&] { instance.getUndoHistory()->finishUndoableChange(); });
    EXPECT_TRUE(instance.getUndoHistory()->getCurrentState()->isCompleteState());

    // Calling this marks the plug-in as managing undo itself, even without deltas. It then has to
    // report its changes, and a bulk refresh no longer starts one.
    instance.configureUndoSupport(false, 0, false);
    instance.updateParameterValuesFromPlugin();
    EXPECT_FALSE(instance.getUndoHistory()->isChangeInProgress());
}

TEST_F(PluginInstanceUndoTest, aStartedChangeGoesAheadOfTheStateChangesPendingWhenItStarts)
{
    TestFormatInstance& instance = withHistory();
    // The bulk refresh is pending when it starts the change that needs a complete state.
    instance.updateParameterValuesFromPlugin();
    // This third notification shows that the pending refresh also keeps its place ahead of what is
    // sent later.
    instance.requestUndo();
    EXPECT_EQ((std::vector<std::string>{STARTED, "UpdateAllParametersNotification", "RequestUndoNotification"}),
              sentTypes());
}

TEST_F(PluginInstanceUndoTest, anUnusableHistoryFileLeavesTheInstanceWithoutUndo)
{
    TestFormatInstance& instance = finished("test.undo");
    // An empty file name gives the path of the directory itself, which cannot be opened as a
    // history file.
    std::string const directory = mDirectory.file("");
    std::string log = captureFd(1, [&] { instance.initUndoHistory(String(directory.c_str())); });
    EXPECT_EQ(nullptr, instance.getUndoHistory());
    EXPECT_NE(std::string::npos, log.find("Error initializing undo history using file " + directory)) << log;
    // Starting from true makes sure that the false checked below was returned by the call.
    bool recovered = true;
    log = captureFd(1, [&] { recovered = instance.recoverStateFromUndoHistory(3); });
    EXPECT_FALSE(recovered);
    EXPECT_NE(std::string::npos, log.find("Could not recover undo state 3 because the undo history could not be initialized"))
        << log;
    EXPECT_FALSE(instance.isRestoringFromUndo());
}
