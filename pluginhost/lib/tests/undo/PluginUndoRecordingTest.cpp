// Recording undoable changes into a history, the timing that finishes them, and
// moving the plug-in to a state of the history by undo, redo or a complete state.

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "plugin/connection/RemotePluginHostProxyHandler.h"
#include "plugin/undo/PluginUndoHistory.h"
#include "support/StreamTestSupport.h"
#include "support/TestSupport.h"
#include "support/UndoTestSupport.h"

using base::core::SmartPtr;
using base::core::String;
using base::core::testing::captureFd;
using namespace undotest;

namespace {

char const* const CATEGORY = "Tonvik Test Plug-in";

// Milliseconds, since the tests add the _MS constants of PluginUndoHistory straight to it. It is
// shared by the whole process and moves only when a test moves it, so a change is finished by time
// only where a test says so.
int64_t sNow = 0;
int64_t fakeClock() { return sNow; }

char const* const STARTED = "PluginStartedMakingUndoableChangeNotification";
char const* const CANCELED = "PluginCanceledUndoableChangeNotification";

// The text expected for a recorded change: its name in quotes, its id and the id of the state it
// follows. made("Change Gain", 2, 1) ends in "Change Gain" 2<1; a from of 0 means the new state is
// a root.
std::string made(std::string const& name, uint32_t id, uint32_t from)
{
    return "PluginMadeUndoableChangeNotification \"" + name + "\" " + std::to_string(id) + "<" + std::to_string(from);
}

class PluginUndoRecordingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The clock outlives a single test, so it is put back here before the history is opened.
        sNow = 1000000;
        // Only 7 and 8 have names. A change of another id, such as 99 below, falls back to a
        // general name.
        mTarget.mParameterNames = {{7, "Gain"}, {8, "Pan"}};
        mHistory = open();
        // A fatal failure in SetUp keeps the test body from running, so the bodies may use
        // mHistory without checking it.
        ASSERT_TRUE(mHistory);
    }

    void TearDown() override
    {
        // The history is released first and the writer thread waited for second. Both happen
        // before the fixture's members are destroyed, so queued appends are finished while
        // mDirectory still exists.
        mHistory = nullptr;
        PluginUndoHistory::waitForUndoWriterThread();
    }

    // A history of the file, a new one with the target's state as its first state.
    SmartPtr<PluginUndoHistory> open()
    {
        SmartPtr<PluginUndoHistory> history;
        captureFd(1, [&] {
            history = PluginUndoHistory::create(&mTarget, String(CATEGORY), String(mPath.c_str()));
            // The first state is added only when the file brought no roots. Reopening a file
            // therefore keeps its ids, and a test that closes and reopens the history finds the
            // states it recorded.
            if (history && history->getRootStates().empty()) {
                history->addInitialState();
            }
        });
        if (history) {
            history->setClock(&fakeClock);
        }
        return history;
    }

    // The record of a state as the file holds it.
    std::string stored(uint32_t id)
    {
        // The state must exist: the result of findState is used without a check. Records are
        // compared as bytes, so a difference in id, parent, kind or value shows up as a mismatch.
        std::string bytes;
        captureFd(1, [&] { bytes = recordBytes(*mHistory->findState(id)->loadStateData()); });
        return bytes;
    }

    // Hands over the list and leaves an empty one, so each expectation sees only what happened
    // since the last call. Tests also call it, like calls(), just to discard what came before.
    std::vector<std::string> notifications() { return std::exchange(mTarget.mNotifications, {}); }
    std::vector<std::string> calls() { return std::exchange(mTarget.mCalls, {}); }

    // Runs a restore directly, without the queueing of requestRestoreState. mLog is replaced by
    // each call, so it has to be examined before the next restore.
    bool restore(uint32_t id, std::string* error = nullptr)
    {
        String text;
        bool result = false;
        mLog = captureFd(1, [&] { result = mHistory->restoreState(id, text); });
        if (error != nullptr) {
            *error = text.getStdString();
        }
        return result;
    }

    // Ids start at 1, which leaves 0 free to mean that the plug-in is in no known state.
    uint32_t currentId() const
    {
        return mHistory->getCurrentState() != nullptr ? mHistory->getCurrentState()->getId() : 0;
    }

    // The order of these members matters: mPath is built from mDirectory, and mHistory holds the
    // address of mTarget, so it is declared after it and destroyed before it.
    base::core::testing::TemporaryDirectory mDirectory;
    std::string mPath = mDirectory.file("undo.history");
    RecordingUndoTarget mTarget;
    SmartPtr<PluginUndoHistory> mHistory;
    std::string mLog;
};

} // namespace

// --- Recording ------------------------------------------------------------------------------

TEST_F(PluginUndoRecordingTest, aNewHistoryStartsWithThePluginStateAndTheModulatedValues)
{
    // open() reads mPath, so the path and the target's values must be set before it is called. The
    // ids are given as 9, 3, while the expected record lists 3 before 9.
    mPath = mDirectory.file("other.history");
    mTarget.mState = "FIRST";
    mTarget.mModulatedIds = {9, 3};
    mTarget.mCachedValues = {{3, 0.25}, {9, 0.75}};
    mHistory = open();
    EXPECT_EQ(recordBytes(*record(1, 0, complete("FIRST", {{3, 0.25}, {9, 0.75}}))), stored(1));
    EXPECT_EQ(1u, currentId());
    EXPECT_TRUE(notifications().empty());
}

TEST_F(PluginUndoRecordingTest, aParameterMovedSeveralTimesIsOneChangeFromItsFirstOldValue)
{
    // The new value comes before the old one here, while parameter() in the expected records takes
    // the old value first.
    mHistory->addParameterChange(7, 0.5, 0.5);
    EXPECT_FALSE(mHistory->isChangeInProgress()) << "an unchanged value starts nothing";
    mHistory->addParameterChange(7, 0.6, 0.5);
    mHistory->addParameterChange(7, 0.7, 0.6);
    mHistory->addParameterChange(7, 0.8, 0.7);
    mHistory->finishUndoableChange();
    // Three moves, 0.5 to 0.6 to 0.7 to 0.8, give one start and one made notification. The stored
    // change keeps the first old value and the last new one, 0.5 to 0.8, so one undo takes back
    // the whole gesture.
    EXPECT_EQ((std::vector<std::string>{STARTED, made("Change Gain", 2, 1)}), notifications());
    EXPECT_EQ(recordBytes(*record(2, 1, parameter(7, 0.5, 0.8))), stored(2));
}

TEST_F(PluginUndoRecordingTest, changesAreNamedByWhatTheyHold)
{
    struct Case {
        char const* what;
        std::function<void(PluginUndoHistory&)> change;
        std::string name;
    };
    std::vector<Case> const cases = {
        {"one named parameter", [](PluginUndoHistory& h) { h.addParameterChange(8, 1, 0); }, "Change Pan"},
        {"a parameter without description", [](PluginUndoHistory& h) { h.addParameterChange(99, 1, 0); }, "Change Parameter"},
        {"two parameters",
         [](PluginUndoHistory& h) {
             h.addParameterChange(7, 1, 0);
             h.addParameterChange(8, 1, 0);
         },
         "Change Parameters"},
        {"deltas of one name",
         [](PluginUndoHistory& h) {
             uint8_t const bytes[] = {1};
             h.addDeltaChange(String("Draw"), bytes, 1, true);
             h.addDeltaChange(String("Draw"), bytes, 1, true);
         },
         "Draw"},
        {"deltas of two names",
         [](PluginUndoHistory& h) {
             // Two deltas with different names leave no single name to show, so the change gets an
             // empty one.
             uint8_t const bytes[] = {1};
             h.addDeltaChange(String("Draw"), bytes, 1, true);
             h.addDeltaChange(String("Erase"), bytes, 1, true);
         },
         ""},
        {"a parameter and a named delta",
         [](PluginUndoHistory& h) {
             // The delta's name wins over the parameter's, although the parameter was changed
             // first.
             uint8_t const bytes[] = {1};
             h.addParameterChange(7, 1, 0);
             h.addDeltaChange(String("Draw"), bytes, 1, true);
         },
         "Draw"},
        {"a change without delta", [](PluginUndoHistory& h) { h.changeMadeWithoutDelta(String("Load Kit")); }, "Load Kit"},
    };
    // The cases run on one history, each following the state before it: the first gives 2<1, the
    // second 3<2. A case that recorded nothing, or recorded twice, would also fail the cases after
    // it.
    uint32_t id = 2;
    for (Case const& c : cases) {
        c.change(*mHistory);
        captureFd(1, [&] { mHistory->finishUndoableChange(); });
        EXPECT_EQ((std::vector<std::string>{STARTED, made(c.name, id, id - 1)}), notifications()) << c.what;
        ++id;
    }
}

TEST_F(PluginUndoRecordingTest, whatIsRecordedDependsOnTheChangeAndThePlugin)
{
    uint8_t const bytes[] = {4, 5};
    // Two parameters: a composite in the order made.
    mHistory->addParameterChange(8, 1, 0);
    // Parameter 8 was moved first and stays first in the composite; the parts are not sorted by
    // id.
    mHistory->addParameterChange(7, 1, 0.5);
    mHistory->finishUndoableChange();
    EXPECT_EQ(recordBytes(*record(2, 1, composite({parameter(8, 0, 1), parameter(7, 0.5, 1)}))), stored(2));

    // A delta that does not outlive the process: the whole state, the delta nested.
    mTarget.mDeltasPersistent = false;
    mTarget.mDeltaFormatVersion = 3;
    // The state must be in place before the change is finished, because that is when it is saved.
    // The delta is kept inside the complete state with its format version, 3.
    mTarget.mState = "AFTER-DELTA";
    mHistory->addDeltaChange(String("Draw"), bytes, 2, true);
    captureFd(1, [&] { mHistory->finishUndoableChange(); });
    EXPECT_EQ(recordBytes(*record(3, 2, complete("AFTER-DELTA", {}, delta({4, 5}, 3, true)))), stored(3));

    // Once a complete state is needed the other changes of the change are dropped.
    mTarget.mState = "BULK";
    // Recorded before the mark, this change is dropped like the two that follow it. The complete
    // state already contains their effect, and with them gone nothing is left to name the change,
    // hence the empty name below.
    mHistory->addParameterChange(7, 0.25, 1);
    mHistory->markNeedsCompleteState();
    mHistory->addParameterChange(8, 0.25, 1);
    mHistory->addDeltaChange(String("Draw"), bytes, 2, true);
    captureFd(1, [&] { mHistory->finishUndoableChange(); });
    EXPECT_EQ(recordBytes(*record(4, 3, complete("BULK"))), stored(4));
    // The notifications of all three changes have piled up by now, so only the last one is looked
    // at.
    EXPECT_EQ(made("", 4, 3), notifications().back());
}

TEST_F(PluginUndoRecordingTest, aStateThatCannotBeSavedCancelsTheChange)
{
    mTarget.mSaveFails = true;
    mHistory->changeMadeWithoutDelta(String("Load Kit"));
    std::string const log = captureFd(1, [&] { mHistory->finishUndoableChange(); });
    EXPECT_NE(std::string::npos, log.find("Error saving state change of plug-in for undo history: no state today")) << log;
    // The start was already announced, so the failure has to be answered with a cancel to close
    // the pair. No state 2 is left behind and the current state remains 1.
    EXPECT_EQ((std::vector<std::string>{STARTED, CANCELED}), notifications());
    EXPECT_EQ(1u, currentId());
    EXPECT_EQ(nullptr, mHistory->findState(2));
}

TEST_F(PluginUndoRecordingTest, aPresetLoadLeavesNoCurrentStateAndTheNextChangeStartsANewRoot)
{
    // While in restoring mode, parameter changes and edits come from the load and not from the
    // user, so neither starts a change. Leaving the mode drops the current state, as the plug-in
    // now holds something the history has not recorded.
    mHistory->enterRestoringMode();
    mHistory->addParameterChange(7, 1, 0);
    mHistory->beginEdit();
    EXPECT_FALSE(mHistory->isChangeInProgress());
    mHistory->leaveRestoringMode();
    EXPECT_EQ(0u, currentId());

    mTarget.mState = "PRESET";
    // A single parameter move would normally be stored as such and be called "Change Gain". With
    // no current state there is nothing to step back to, so the complete state is saved instead,
    // with no name and parent 0.
    mHistory->addParameterChange(7, 1, 0);
    captureFd(1, [&] { mHistory->finishUndoableChange(); });
    EXPECT_EQ((std::vector<std::string>{STARTED, made("", 2, 0)}), notifications());
    EXPECT_EQ(recordBytes(*record(2, 0, complete("PRESET"))), stored(2));
    // The first root is kept beside the new one, so state 1 can still be found.
    ASSERT_EQ(2u, mHistory->getRootStates().size());
}

TEST_F(PluginUndoRecordingTest, theTimingRulesFinishAChange)
{
    // An edit that started the change finishes it at its end once 301 ms old.
    mHistory->beginEdit();
    sNow += 100;
    mHistory->endEdit();
    EXPECT_TRUE(mHistory->isChangeInProgress()) << "100 ms: left to the idle rule";
    // Idle time counts from the end of the edit, not from the start of the change. At this first
    // check the change is 400 ms old but has been quiet for just 300 ms, so it remains open.
    sNow += PluginUndoHistory::FINISH_CHANGE_WHEN_IDLE_MS;
    mHistory->onIdle();
    EXPECT_TRUE(mHistory->isChangeInProgress()) << "exactly 300 ms idle";
    sNow += 1;
    mHistory->onIdle();
    EXPECT_FALSE(mHistory->isChangeInProgress());
    EXPECT_EQ((std::vector<std::string>{STARTED, CANCELED}), notifications()) << "nothing recorded";

    mHistory->beginEdit();
    mHistory->addParameterChange(7, 1, 0);
    // No idle call is needed here: endEdit itself finishes the change once this much time has
    // passed since it began.
    sNow += PluginUndoHistory::FINISH_CHANGE_AT_END_OF_EDIT_MS;
    mHistory->endEdit();
    EXPECT_EQ((std::vector<std::string>{STARTED, made("Change Gain", 2, 1)}), notifications());

    // With an edit open the change waits for more than 2000 ms of quiet.
    mHistory->beginEdit();
    mHistory->addParameterChange(7, 0, 1);
    // The limit is exclusive: at exactly this value the change remains open, and one millisecond
    // more finishes it. The wait is longer than outside an edit, so a user who pauses while
    // holding a control does not split the change.
    sNow += PluginUndoHistory::FINISH_CHANGE_WHEN_IDLE_IN_EDIT_MS;
    mHistory->onIdle();
    EXPECT_TRUE(mHistory->isChangeInProgress());
    sNow += 1;
    mHistory->onIdle();
    EXPECT_FALSE(mHistory->isChangeInProgress());
    EXPECT_EQ((std::vector<std::string>{STARTED, made("Change Gain", 3, 2)}), notifications());
    // The edit is still open: its end finishes nothing more.
    mHistory->endEdit();
    EXPECT_TRUE(notifications().empty());
}

TEST_F(PluginUndoRecordingTest, aRestoreAskedForDuringAChangeRunsWhenItFinishes)
{
    mHistory->addParameterChange(7, 1, 0);
    mHistory->finishUndoableChange();
    notifications();
    mHistory->addParameterChange(8, 1, 0);
    String error;
    // True means only that the request was accepted. The target is not touched until the change in
    // progress is finished.
    EXPECT_TRUE(mHistory->requestRestoreState(1, error));
    EXPECT_TRUE(calls().empty());
    captureFd(1, [&] { mHistory->finishUndoableChange(); });
    // The open change is taken back instead of recorded: parameter 8 returns to 0 first, then
    // state 2 is undone by setting parameter 7 to 0. The newest change has to go first, as the
    // restore starts from state 2.
    EXPECT_EQ((std::vector<std::string>{STARTED, CANCELED}), notifications());
    EXPECT_EQ((std::vector<std::string>{"parameter 8 0", "parameter 7 0", "process state changes"}), calls());
    EXPECT_EQ(1u, currentId());
    EXPECT_FALSE(mHistory->hasPendingRestore());
}

TEST_F(PluginUndoRecordingTest, aPendingRestoreOfTheHighestIdIsKept)
{
    mHistory->addParameterChange(7, 1, 0);
    String error;
    // The largest 32-bit id is accepted and held as pending like any other, so it cannot double as
    // a mark for no request. That the state does not exist comes out only when the restore runs.
    EXPECT_TRUE(mHistory->requestRestoreState(4294967295u, error));
    EXPECT_TRUE(mHistory->hasPendingRestore());
    std::string const log = captureFd(1, [&] { mHistory->finishUndoableChange(); });
    EXPECT_NE(std::string::npos,
              log.find("Error restoring undo or redo state after finishing making change: State not found with id 4294967295"))
        << log;
}

// --- Undo and redo --------------------------------------------------------------------------

namespace {

// 1 (complete S1) - 2 (p1 0->1) - 3 (p1 1->2) - 4 (p1 2->3)
//                     \- 5 (p2 0->1) - 6 (complete S6)
class PluginUndoRestoreTest : public PluginUndoRecordingTest {
protected:
    // The state must be set before the base SetUp, which opens the history and saves it as state
    // 1. Each addState then hangs its state below the current one and makes it current, so going
    // back to 2 before adding 5 creates the branch.
    void SetUp() override
    {
        mTarget.mState = "S1";
        PluginUndoRecordingTest::SetUp();
        mHistory->addState(parameter(1, 0, 1));
        mHistory->addState(parameter(1, 1, 2));
        mHistory->addState(parameter(1, 2, 3));
        mHistory->setCurrentState(mHistory->findState(2));
        mHistory->addState(parameter(2, 0, 1));
        mHistory->addState(complete("S6"));
        mHistory->setCurrentState(mHistory->findState(4));
        // Drops whatever the setup made the target log, so the tests see only their own restores.
        calls();
    }
};

} // namespace

TEST_F(PluginUndoRestoreTest, undoRedoAndBranchesStepThroughTheChanges)
{
    struct Case {
        uint32_t from;
        uint32_t to;
        std::vector<std::string> calls;
    };
    std::vector<Case> const cases = {
        {4, 2, {"parameter 1 2", "parameter 1 1"}},
        {2, 4, {"parameter 1 2", "parameter 1 3"}},
        {4, 5, {"parameter 1 2", "parameter 1 1", "parameter 2 1"}},
        {5, 3, {"parameter 2 0", "parameter 1 2"}},
        {3, 1, {"parameter 1 1", "parameter 1 0"}},
    };
    // A restore undoes up to the common ancestor, then redoes down to the target. From 4 to 5 that
    // ancestor is 2: undoing 4 and 3 sets parameter 1 to 2 and then 1, and redoing 5 sets
    // parameter 2 to 1.
    for (Case const& c : cases) {
        // Moves only the history's own position and makes no call on the target, so each case can
        // start anywhere without adding to the expected list.
        mHistory->setCurrentState(mHistory->findState(c.from));
        EXPECT_TRUE(restore(c.to)) << c.from << " to " << c.to << mLog;
        std::vector<std::string> expected = c.calls;
        expected.push_back("process state changes");
        EXPECT_EQ(expected, calls()) << c.from << " to " << c.to;
        EXPECT_EQ(c.to, currentId());
        EXPECT_FALSE(mHistory->isRestoring());
    }
}

TEST_F(PluginUndoRestoreTest, theCurrentStateAndUnknownIds)
{
    // Asking for the current state succeeds without a call or a log line.
    EXPECT_TRUE(restore(4));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(mLog.empty()) << mLog;
    std::string error;
    EXPECT_FALSE(restore(99, &error));
    EXPECT_EQ("State not found with id 99", error);
    EXPECT_EQ(4u, currentId());
}

TEST_F(PluginUndoRestoreTest, acrossACompleteStateTheNearestCompleteStateIsLoaded)
{
    mTarget.mModulatedIds = {};
    // 6 cannot be undone in place: 5 is reached from 1.
    mHistory->setCurrentState(mHistory->findState(6));
    // From the loaded state 1 the path down is 2 and then 5, which sets parameter 1 to 1 and
    // parameter 2 to 1. States 3 and 4 lie on the other branch and are not visited.
    EXPECT_TRUE(restore(5)) << mLog;
    EXPECT_EQ((std::vector<std::string>{"suppress 250", "load S1", "values changed", "parameter 1 1", "parameter 2 1",
                                        "process state changes"}),
              calls());
    EXPECT_NE(std::string::npos, mLog.find("Restoring complete plug-in state with size 2 and 0 modulated parameter values..."))
        << mLog;
    // A complete target is loaded itself.
    EXPECT_TRUE(restore(6));
    EXPECT_EQ((std::vector<std::string>{"suppress 250", "load S6", "values changed", "process state changes"}), calls());
}

TEST_F(PluginUndoRestoreTest, aFailedStepIsRetriedOnceFromTheNearestCompleteState)
{
    mTarget.mDeltaFormatVersion = 5;
    mHistory->addState(delta({9}, 5, true)); // 7, below 4
    calls();
    // Set only after state 7 exists, so that recording is unaffected and it is the undo that
    // fails. The refusal appears as the lone "check 5", after which the retry loads S1 and replays
    // 2, 3 and 4.
    mTarget.mRefusedFormatVersion = 5;
    EXPECT_TRUE(restore(4)) << mLog;
    EXPECT_EQ((std::vector<std::string>{"check 5", "suppress 250", "load S1", "values changed", "parameter 1 1",
                                        "parameter 1 2", "parameter 1 3", "process state changes"}),
              calls());
    EXPECT_NE(std::string::npos, mLog.find("Error restoring plug-in undo state 4: Plug-in does not support undo delta format version 5"))
        << mLog;
    EXPECT_NE(std::string::npos, mLog.find("Successfull restored plug-in state id 4")) << mLog;
    EXPECT_EQ(4u, currentId());
}

TEST_F(PluginUndoRestoreTest, whenTheRetryFailsTooThePluginIsInNoKnownState)
{
    mTarget.mLoadFails = true;
    EXPECT_FALSE(restore(6));
    // 6 cannot be redone in place, so the path is not begun.
    EXPECT_EQ((std::vector<std::string>{"suppress 250", "load S6", "suppress 250", "load S6"}), calls());
    EXPECT_NE(std::string::npos,
              mLog.find("Error restoring plug-in undo state from unknown state: Error loading plug-in state stored in undo "
                        "history: state refused"))
        << mLog;
    // After a failed load nobody can tell what the plug-in holds, so keeping 4 as the current
    // state would make later undo steps start from wrong values.
    EXPECT_EQ(0u, currentId());
    EXPECT_FALSE(mHistory->isRestoring());
    // From no known state a failure is not retried.
    EXPECT_FALSE(restore(6));
    EXPECT_EQ((std::vector<std::string>{"suppress 250", "load S6"}), calls());
}

TEST_F(PluginUndoRestoreTest, aRestoreDuringAPresetLoadKeepsTheRestoringMode)
{
    mHistory->enterRestoringMode();
    EXPECT_TRUE(restore(2));
    // A restore ends only the restoring mode it entered itself. Clearing the one set by the preset
    // load would let the rest of that load be recorded as user changes.
    EXPECT_TRUE(mHistory->isRestoring());
}

TEST_F(PluginUndoRecordingTest, aPluginThatCannotSaveStillRecoversItsParameterChanges)
{
    mPath = mDirectory.file("other.history");
    mTarget.mSaveFails = true;
    mHistory = open();
    // Failing to save the first state does not prevent the history from being opened; state 1 then
    // exists without plug-in data to load.
    ASSERT_TRUE(mHistory);
    mHistory->addParameterChange(7, 1, 0);
    mHistory->finishUndoableChange();
    // With no current state the restore cannot step and must start from the root. The calls below
    // therefore have no "load", but the change of parameter 7 is still replayed.
    mHistory->setCurrentState(nullptr);
    calls();
    EXPECT_TRUE(restore(2)) << mLog;
    EXPECT_EQ((std::vector<std::string>{"suppress 250", "values changed", "parameter 7 1", "process state changes"}),
              calls());
}

TEST_F(PluginUndoRecordingTest, deltasThatDoNotOutliveTheProcessAreNotSteppedOverAfterLoading)
{
    mTarget.mDeltaFormatVersion = 2;
    uint8_t const bytes[] = {1, 2};
    mHistory->addDeltaChange(String("Draw"), bytes, 2, true);
    mHistory->finishUndoableChange();
    mHistory = nullptr;
    // The file is read again right below, so the queued appends must have reached it first.
    PluginUndoHistory::waitForUndoWriterThread();

    mTarget.mDeltasPersistent = false;
    mHistory = open();
    ASSERT_TRUE(mHistory->isLoadedFromFile());
    EXPECT_TRUE(restore(2)) << mLog;
    // How state 2 was reached is of no interest here; only the calls of the next restore are
    // compared.
    calls();
    // The delta is not undone in place: state 1 is loaded.
    EXPECT_TRUE(restore(1)) << mLog;
    EXPECT_EQ((std::vector<std::string>{"suppress 250", "load STATE", "values changed", "process state changes"}), calls());
    // A plug-in whose deltas persist steps over it.
    mTarget.mDeltasPersistent = true;
    EXPECT_TRUE(restore(2)) << mLog;
    EXPECT_EQ((std::vector<std::string>{"check 2", "redo delta 1,2 v2", "process state changes"}), calls());
}

// --- The end of the process -----------------------------------------------------------------

TEST(PluginUndoShutdownDeathTest, theHostsExitRunsTheQueuedAppendsFirst)
{
    // A child of its own: the writer thread of this process does not exist there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from its start: it takes the parent's directory.
    char const* const DIRECTORY_VARIABLE = "TONVIK_UNDO_SHUTDOWN_TEST_DIRECTORY";
    // Filled only in the parent, which thereby owns the directory; the child merely gets the path.
    std::optional<base::core::testing::TemporaryDirectory> directory;
    std::string path;
    if (char const* inherited = getenv(DIRECTORY_VARIABLE)) {
        path = inherited;
    } else {
        directory.emplace();
        path = directory->file("undo.history");
        // Must be set before the child is started, since the child receives it with the inherited
        // environment.
        setenv(DIRECTORY_VARIABLE, path.c_str(), 1);
    }
    constexpr uint32_t CHANGES = 200;
    EXPECT_EXIT(
        {
            RecordingUndoTarget target;
            SmartPtr<PluginUndoHistory> history = PluginUndoHistory::create(&target, String(CATEGORY), String(path.c_str()));
            history->addInitialState();
            for (uint32_t i = 0; i < CHANGES; ++i) {
                // The states get the ids 2 to 201 after the initial state 1. The child does not
                // wait for the writer thread, so it is up to the exit function to get appends
                // still queued into the file.
                history->addState(parameter(1, i, i + 1));
            }
            // What ShutdownRequest and a dead engine end with: _exit, no exit handlers.
            exitPluginHostProcess(0);
        },
        ::testing::ExitedWithCode(0), "");
    // If the variable stayed set, a repeated run in this process would take itself for the child
    // and use the old path.
    unsetenv(DIRECTORY_VARIABLE);
    RecordingUndoTarget target;
    SmartPtr<PluginUndoHistory> history;
    captureFd(1, [&] { history = PluginUndoHistory::create(&target, String(CATEGORY), String(path.c_str())); });
    ASSERT_TRUE(history);
    // 200 changes after state 1 make 201 the last id. Appends are queued in order, so finding the
    // last one shows that the queue was worked off to its end.
    EXPECT_NE(nullptr, history->findState(CHANGES + 1)) << "every announced state reached the file";
}
