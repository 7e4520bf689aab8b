#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/core/BufferedOutputStream.h"
#include "base/core/Log.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/undo/PluginUndoState.h"
#include "plugin/undo/PluginUndoStateData.h"

class CompletePluginUndoStateChange;
class PluginUndoTarget;
class SetParameterValueChange;
class PluginUndoWriterThread;

// The undo history of one instance: a tree of states kept in memory, and the
// append-only history file that holds each state's record (the file outlives the
// process, so a later instance can be brought back to any state of it).
//
// The tree and the timing fields belong to the main thread. The file fields and the
// states' record offsets belong to the process-wide undo writer thread once the
// history exists: every append, read-back and close runs there, in the order queued.
//
// The members live in sources by concern: PluginUndoHistory.cpp (creation, the tree,
// recording, undo and redo), PluginUndoHistoryFile.cpp (loading, appending to, reading
// back and closing the history file) and PluginUndoWriterThread.cpp (the process's
// writer thread: started on first use, queued to, waited for and stopped).
class PluginUndoHistory : public base::core::Object {
public:
    // Milliseconds on a monotonic clock; replaceable so that timing can be tested.
    using Clock = int64_t (*)();

    // A change finishes after more than the first time without activity (the second
    // while an edit is open), or at the end of its last edit once it is at least the
    // third time old. The file closes once no state has been added for the fourth.
    static constexpr int64_t FINISH_CHANGE_WHEN_IDLE_MS = 300;
    static constexpr int64_t FINISH_CHANGE_WHEN_IDLE_IN_EDIT_MS = 2000;
    static constexpr int64_t FINISH_CHANGE_AT_END_OF_EDIT_MS = 301;
    static constexpr int64_t CLOSE_FILE_WHEN_IDLE_MS = 3001;
    // After a complete state was loaded the plug-in's reports of it are no change.
    static constexpr int32_t SUPPRESS_COMPLETE_STATE_AFTER_LOAD_MS = 250;
    // How long the main thread waits for the writer thread (a read-back, the queue at
    // creation) and shutdown for its queue, unless a debugger holds the process.
    static constexpr double WRITER_WAIT_SECONDS = 5.0;

    // Loads the history file at `path` when it exists (verified, and cut back to its
    // last complete record), else gives an empty history whose first state (a complete
    // state) the caller adds with addState. Null, with the failure logged, when the
    // file cannot be used. Main thread; `logCategory` is the instance's display name.
    static base::core::SmartPtr<PluginUndoHistory> create(PluginUndoTarget* instance,
                                                          base::core::String const& logCategory,
                                                          base::core::String const& path);
    ~PluginUndoHistory() override;
    // Hands a still open file to the writer thread to close.
    void doDeleteObject() override;

    PluginUndoTarget* getInstance() const { return mInstance; }
    base::core::String const& getLogCategory() const { return mLogCategory; }
    base::core::String const& getFilePath() const { return mFilePath; }
    bool isLoadedFromFile() const { return mLoadedFromFile; }
    std::vector<base::core::SmartPtr<PluginUndoState>> const& getRootStates() const { return mRootStates; }
    PluginUndoState* getCurrentState() const { return mCurrentState; }
    void setCurrentState(PluginUndoState* state) { mCurrentState = state; }
    // The id the next state gets; beyond 2^32 - 1 when every id has been used.
    uint64_t getNextStateId() const { return mNextStateId; }
    // The first match among the roots in order, each root before its subtree.
    PluginUndoState* findState(uint32_t id) const;

    // Adds a state reached by `change` from the current state (a new root when there
    // is none, which needs a complete state), makes it the current state and queues
    // its record for the file. Null, logged, when the history has run out of ids.
    PluginUndoState* addState(base::core::SmartPtr<PluginUndoStateChange> const& change);

    // A new history's first state: the plug-in's state as it is now (empty when it
    // cannot be saved). base::core::Exception when the state cannot be recorded.
    void addInitialState();

    // --- Recording (main thread). ------------------------------------------------------------
    // Opens the change being made (once; tells the engine).
    void startUndoableChange();
    // Edits group what happens between them into one change; the end of the last
    // edit finishes a change that an edit started long enough ago.
    void beginEdit();
    void endEdit();
    void addParameterChange(uint32_t parameterId, double newValue, double oldValue);
    void addDeltaChange(base::core::String const& name, uint8_t const* delta, uint32_t size, bool canUndo);
    // The change can only be recorded as the plug-in's whole state.
    void changeMadeWithoutDelta(base::core::String const& name);
    void markNeedsCompleteState();
    // Adds the change being made as a new state (or cancels it when nothing is to be
    // recorded) and tells the engine; runs a restore that waited for it.
    void finishUndoableChange();
    // The plug-in's whole state now, with the modulated values; null (logged) when it
    // cannot be saved, except for the initial state, which is then empty.
    base::core::SmartPtr<CompletePluginUndoStateChange> saveCompleteState(bool initial);
    // Around a change of the plug-in's state the host makes itself (a preset load):
    // nothing is recorded meanwhile, and afterwards the plug-in is in no known state.
    void enterRestoringMode() { mRestoring = true; }
    void leaveRestoringMode();
    bool isRestoring() const { return mRestoring; }
    bool isChangeInProgress() const { return mChangeInProgress; }
    int32_t getEditDepth() const { return mEditDepth; }
    base::core::String const& getChangeName() const { return mChangeName; }

    // --- Undo and redo (main thread). -------------------------------------------------------
    // Brings the plug-in into the state. False with `error` set when no state has the
    // id; false (logged, `error` unchanged) when the restore failed.
    bool restoreState(uint32_t stateId, base::core::String& error);
    // While a change is being made the restore waits for its end (true at once).
    bool requestRestoreState(uint32_t stateId, base::core::String& error);
    bool hasPendingRestore() const { return mPendingRestoreStateId >= 0; }

    // Idle rules, on every idle tick of the instance: finishes a change that has gone
    // quiet and closes the file when no state has been added for a while.
    void onIdle();
    void setClock(Clock clock) { mClock = clock; }
    int64_t now() const { return mClock(); }

    // Queue work for the writer thread; each queued item holds this history.
    void runOnUndoWriterThread(std::function<void()> task);
    // Runs the task there and waits for it; base::core::IOException when it has not
    // run within WRITER_WAIT_SECONDS (it may still run later).
    void execOnUndoWriterThread(std::function<void()> task);
    void scheduleAppendUndoStateDataToHistoryFile(base::core::SmartPtr<PluginUndoState> const& state,
                                                  base::core::SmartPtr<PluginUndoStateData> const& record);

    // Writer thread: the file fields and the tasks that use them.
    uint32_t getFileLength() const { return mFileLength; }
    bool hasWriteFailed() const { return mWriteFailed; }
    void appendUndoStateDataToHistoryFile(PluginUndoState& state, PluginUndoStateData const& record);
    // Reads the record at the state's offset and checks that it is that state's.
    base::core::SmartPtr<PluginUndoStateData> readUndoStateData(PluginUndoState const& state,
                                                                 uint32_t previousStateId);
    void closeHistoryFile();

    // The writer thread of the process: started by the first queued task, stopped by
    // PluginHost::run after its loop and on every other way the process ends, so that
    // records already announced to the engine reach their files (it runs what is queued
    // first, for at most WRITER_WAIT_SECONDS). Nothing when the thread does not run.
    static void stopUndoWriterThread();
    // Waits until everything queued so far has run; base::core::IOException when that
    // takes longer than WRITER_WAIT_SECONDS. Nothing when the thread does not run.
    static void waitForUndoWriterThread();
    static bool isUndoWriterThreadRunning();

private:
    PluginUndoHistory(PluginUndoTarget* instance, base::core::String const& logCategory,
                      base::core::String const& path);
    void dropPendingChanges();
    bool hasPendingDelta() const;
    base::core::String composeChangeName() const;
    void applyPathToState(PluginUndoState& target);
    void undoTo(PluginUndoState& from, PluginUndoState& ancestor);
    void redoTo(PluginUndoState& from, PluginUndoState& target);
    void loadCompleteStateAndRedoTo(PluginUndoState& target);
    void restoreCompleteState(CompletePluginUndoStateChange const& change);
    bool mayStepOver(PluginUndoState const& state, bool undo) const;
    void loadHistoryFile();
    void truncateHistoryFile(uint32_t length);
    void openOutputStream();
    void log(base::core::LogSeverity severity, base::core::String const& message) const;

    static base::core::SmartPtr<PluginUndoWriterThread> getUndoWriterThread();
    static base::core::SmartPtr<PluginUndoWriterThread> getUndoWriterThreadForQueueing();
    static void dispatchToUndoWriterThread(std::function<void()> task);

    PluginUndoTarget* mInstance;          // not counted: the instance owns the history
    base::core::String const mLogCategory; // a copy: writer tasks may outlive the instance
    base::core::String const mFilePath;
    bool mLoadedFromFile = false;
    std::vector<base::core::SmartPtr<PluginUndoState>> mRootStates; // in order of creation
    PluginUndoState* mCurrentState = nullptr; // not counted; null when the plug-in is in no known state
    uint64_t mNextStateId = 1;
    Clock mClock;

    // The change being made and the idle rules' times (main thread).
    bool mChangeInProgress = false;
    int32_t mEditDepth = 0;         // edits begun and not ended
    int64_t mLastActivityTime = 0;  // last begin, end or recorded change; 0 when none
    int64_t mChangeStartTime = 0;   // when an edit started the change; 0 otherwise
    int64_t mLastAppendTime = 0;    // when the last state was queued; 0 once the file is closed
    base::core::String mChangeName; // as the plug-in gave it; empty when none
    bool mNeedsCompleteState = false;
    bool mRestoring = false;
    int64_t mPendingRestoreStateId = -1; // a state id, or -1 for none
    std::vector<base::core::SmartPtr<PluginUndoStateChange>> mPendingChanges; // in the order made
    // The pending change of each parameter (also in mPendingChanges).
    std::map<uint32_t, base::core::SmartPtr<SetParameterValueChange>> mParameterChanges;

    // Writer thread only.
    base::core::SmartPtr<base::core::BufferedOutputStream> mOutputStream; // null while closed
    bool mAppend = false;      // open for appending rather than creating anew
    bool mWriteFailed = false; // nothing more is written for this history
    uint32_t mFileLength = 0;  // where the next record starts
};
