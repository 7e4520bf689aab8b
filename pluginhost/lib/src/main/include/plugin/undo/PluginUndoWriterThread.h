#pragma once

#include <atomic>
#include <functional>
#include <vector>

#include "base/core/Mutex.h"
#include "base/core/Semaphore.h"
#include "base/core/Thread.h"

// The one thread of the process that writes, reads back and closes undo history
// files, so that the main thread never waits for a disk. Runs its tasks one at a
// time in the order queued, across all histories. Any thread may queue.
class PluginUndoWriterThread : public base::core::Thread {
public:
    using Task = std::function<void()>;

    PluginUndoWriterThread();
    ~PluginUndoWriterThread() override;

    void enqueue(Task task);
    // Asks the thread to end once every task queued so far has run.
    void requestStop();
    // Waits until the thread has left its loop after a stop request; false when that
    // took longer than `seconds` (a negative time waits without limit).
    bool waitUntilFinished(double seconds);
    // True on a writer thread, also while it runs its last tasks after a stop request.
    static bool isCurrentThread();

protected:
    void run() override;

private:
    void runTask(Task& task);

    std::atomic<bool> mStopRequested{false};
    base::core::Mutex mQueueMutex;       // guards mQueue only; never held while a task runs
    base::core::Semaphore mTaskSemaphore; // one count per queued task and one per stop request
    std::vector<Task> mQueue;             // oldest first
    base::core::Semaphore mFinished;      // signalled when run() returns
};
