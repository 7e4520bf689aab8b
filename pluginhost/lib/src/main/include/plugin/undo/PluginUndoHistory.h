#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/core/BufferedOutputStream.h"
#include "base/core/Log.h"
#include "base/core/Object.h"
#include "base/core/SmartPtr.h"
#include "base/core/String.h"
#include "plugin/undo/PluginUndoState.h"
#include "plugin/undo/PluginUndoStateData.h"

class PluginUndoTarget;
class PluginUndoWriterThread;

// The undo history of one instance: a tree of states kept in memory, and the
// append-only history file that holds each state's record (the file outlives the
// process, so a later instance can be brought back to any state of it).
//
// The tree and the timing fields belong to the main thread. The file fields and the
// states' record offsets belong to the process-wide undo writer thread once the
// history exists: every append, read-back and close runs there, in the order queued.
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

    // Idle rules, on every idle tick of the instance: finishes a change that has gone
    // quiet and closes the file when no state has been added for a while.
    void onIdle();
    void finishUndoableChange();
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
    // PluginHost::run after its loop (it runs what is queued first, for at most
    // WRITER_WAIT_SECONDS).
    static void stopUndoWriterThread();
    // Waits until everything queued so far has run; base::core::IOException when that
    // takes longer than WRITER_WAIT_SECONDS. Nothing when the thread does not run.
    static void waitForUndoWriterThread();
    static bool isUndoWriterThreadRunning();

    // The recording's fields that the idle rules read (main thread).
    bool mChangeInProgress = false;
    int32_t mEditDepth = 0;         // edits begun and not ended
    int64_t mLastActivityTime = 0;  // last begin, end or recorded change; 0 when none
    int64_t mChangeStartTime = 0;   // when an edit started the change; 0 otherwise
    int64_t mLastAppendTime = 0;    // when the last state was queued; 0 once the file is closed

private:
    PluginUndoHistory(PluginUndoTarget* instance, base::core::String const& logCategory,
                      base::core::String const& path);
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

    // Writer thread only.
    base::core::SmartPtr<base::core::BufferedOutputStream> mOutputStream; // null while closed
    bool mAppend = false;      // open for appending rather than creating anew
    bool mWriteFailed = false; // nothing more is written for this history
    uint32_t mFileLength = 0;  // where the next record starts
};
