// The undo writer thread: its loop, and the one thread of the process that the undo
// histories start on first use, queue their file work on, wait for, and stop at the end
// of the host's run or at exit.
#include "plugin/undo/PluginUndoWriterThread.h"

#include <cstdlib>
#include <exception>
#include <functional>
#include <mutex>
#include <utility>

#include "base/core/Assert.h"
#include "base/core/Exception.h"
#include "base/core/IOException.h"
#include "base/core/LockGuard.h"
#include "base/core/Log.h"
#include "base/core/Semaphore.h"
#include "base/core/StringBuilder.h"
#include "base/core/System.h"
#include "plugin/undo/PluginUndoHistory.h"

using base::core::IOException;
using base::core::LogSeverity;
using base::core::SmartPtr;
using base::core::String;

namespace {

thread_local bool tIsUndoWriterThread = false;

// The process's writer thread. Its creation is locked although only the main thread
// queues, so that a history released on another thread can hand over its file safely.
std::mutex sWriterThreadMutex;
SmartPtr<PluginUndoWriterThread> sWriterThread;
// Set once the process has begun to exit: no thread is started any more, tasks run
// where they are queued.
bool sWriterThreadsEnded = false;

// A thread left running at exit would block the release of its object for ever: the
// exit stops it, after it has run what was queued. Registered when the first thread
// starts, so that it runs before the library's statics (text encodings, standard
// streams) that the tasks' log lines use are destroyed.
void stopUndoWriterThreadAtExit()
{
    {
        std::lock_guard<std::mutex> lock(sWriterThreadMutex);
        sWriterThreadsEnded = true;
    }
    PluginUndoHistory::stopUndoWriterThread();
}

SmartPtr<PluginUndoWriterThread> currentWriterThread()
{
    std::lock_guard<std::mutex> lock(sWriterThreadMutex);
    return sWriterThread;
}

// One completion of a task run for a waiting caller. Owned by the caller and the
// queued item, so a completion after the caller gave up touches nothing of the caller.
struct WriterCompletion : base::core::Object {
    base::core::Semaphore done{0};
};

// Queues the task and waits until it has run, without limit while a debugger holds
// the process. IOException when the time is up; the task may still run later.
void runAndWait(PluginUndoWriterThread& thread, std::function<void()> task)
{
    SmartPtr<WriterCompletion> completion(new WriterCompletion());
    thread.enqueue([completion, task = std::move(task)] {
        struct SignalAtEnd {
            WriterCompletion& completion;
            ~SignalAtEnd() { completion.done.signal(); }
        } signalAtEnd{*completion};
        task();
    });
    if (base::core::isDebuggerAttached()) {
        completion->done.wait();
    } else if (!completion->done.tryWait(PluginUndoHistory::WRITER_WAIT_SECONDS)) {
        throw IOException("Timed out waiting for the plug-in undo writer thread");
    }
}

} // namespace

bool PluginUndoWriterThread::isCurrentThread()
{
    return tIsUndoWriterThread;
}

PluginUndoWriterThread::PluginUndoWriterThread()
    : Thread(String("PluginUndoWriter"), base::core::Thread::kDefaultPriority), mTaskSemaphore(0), mFinished(0)
{
}

PluginUndoWriterThread::~PluginUndoWriterThread() = default;

void PluginUndoWriterThread::enqueue(Task task)
{
    {
        base::core::LockGuard lock(mQueueMutex);
        mQueue.push_back(std::move(task));
    }
    mTaskSemaphore.signal();
}

void PluginUndoWriterThread::requestStop()
{
    mStopRequested.store(true);
    mTaskSemaphore.signal();
}

bool PluginUndoWriterThread::waitUntilFinished(double seconds)
{
    if (seconds < 0) {
        mFinished.wait();
        return true;
    }
    return mFinished.tryWait(seconds);
}

void PluginUndoWriterThread::run()
{
    tIsUndoWriterThread = true;
    std::vector<Task> batch;
    for (;;) {
        // Read before taking the queue: everything queued before the stop request is
        // then in this batch or a later one, and runs before the thread ends.
        bool const stopping = mStopRequested.load();
        {
            base::core::LockGuard lock(mQueueMutex);
            batch.swap(mQueue);
        }
        bool const wasEmpty = batch.empty();
        for (Task& task : batch) {
            runTask(task);
        }
        // Released here, on this thread: the last reference to a history may go with
        // its task, and the history then closes its file here.
        batch.clear();
        if (stopping && wasEmpty) {
            break;
        }
        if (!stopping) {
            mTaskSemaphore.wait();
        }
    }
    mFinished.signal();
}

void PluginUndoWriterThread::runTask(Task& task)
{
    // The tasks catch the failures they expect; anything else must neither end the
    // process nor stop the tasks queued behind it.
    try {
        task();
    } catch (base::core::Exception const& exception) {
        base::core::log(String(), base::core::LogSeverity::Error,
                        [&](base::core::StringBuilder& line) {
                            line.append("Error in plug-in undo writer task: ").append(exception.getMessage());
                        });
    } catch (std::exception const& exception) {
        base::core::log(String(), base::core::LogSeverity::Error, [&](base::core::StringBuilder& line) {
            line.append("Error in plug-in undo writer task: ").append(exception.what());
        });
    }
}

// --- The histories' writer thread: start on first use, stop, queue, wait ------------

SmartPtr<PluginUndoWriterThread> PluginUndoHistory::getUndoWriterThread()
{
    std::lock_guard<std::mutex> lock(sWriterThreadMutex);
    if (!sWriterThread && !sWriterThreadsEnded) {
        static bool const stopAtExitRegistered = std::atexit(&stopUndoWriterThreadAtExit) == 0;
        (void)stopAtExitRegistered;
        sWriterThread = new PluginUndoWriterThread();
        sWriterThread->start();
    }
    return sWriterThread;
}

bool PluginUndoHistory::isUndoWriterThreadRunning()
{
    return static_cast<bool>(currentWriterThread());
}

void PluginUndoHistory::stopUndoWriterThread()
{
    SmartPtr<PluginUndoWriterThread> thread;
    {
        std::lock_guard<std::mutex> lock(sWriterThreadMutex);
        thread = std::move(sWriterThread);
    }
    if (!thread) {
        return;
    }
    thread->requestStop();
    if (PluginUndoWriterThread::isCurrentThread()) {
        // Its loop ends after the running batch; the last release joins nothing.
        thread->detach();
        thread.detach();
        return;
    }
    if (!thread->waitUntilFinished(base::core::isDebuggerAttached() ? -1.0 : WRITER_WAIT_SECONDS)) {
        // A disk that hangs must not hang the end of the process: the thread is left
        // to the exit, and its object with it.
        base::core::log(String(), LogSeverity::Error,
                        String("PluginUndoWriter did not finish its queued undo history tasks in time"));
        thread->detach();
        thread.detach();
        return;
    }
    thread->join();
}

void PluginUndoHistory::waitForUndoWriterThread()
{
    SmartPtr<PluginUndoWriterThread> thread = currentWriterThread();
    if (thread && !PluginUndoWriterThread::isCurrentThread()) {
        runAndWait(*thread, [] {});
    }
}

SmartPtr<PluginUndoWriterThread> PluginUndoHistory::getUndoWriterThreadForQueueing()
{
    // Null on the writer thread itself (a history released by its last task) and after
    // the exit has stopped the thread: the task then runs where it is, as waiting for it
    // would never end.
    return PluginUndoWriterThread::isCurrentThread() ? nullptr : getUndoWriterThread();
}

void PluginUndoHistory::dispatchToUndoWriterThread(std::function<void()> task)
{
    if (SmartPtr<PluginUndoWriterThread> thread = getUndoWriterThreadForQueueing()) {
        thread->enqueue(std::move(task));
    } else {
        task();
    }
}

void PluginUndoHistory::runOnUndoWriterThread(std::function<void()> task)
{
    SmartPtr<PluginUndoHistory> self(this);
    dispatchToUndoWriterThread([self, task = std::move(task)] { task(); });
}

void PluginUndoHistory::execOnUndoWriterThread(std::function<void()> task)
{
    if (SmartPtr<PluginUndoWriterThread> thread = getUndoWriterThreadForQueueing()) {
        SmartPtr<PluginUndoHistory> self(this);
        runAndWait(*thread, [self, task = std::move(task)] { task(); });
    } else {
        task();
    }
}
