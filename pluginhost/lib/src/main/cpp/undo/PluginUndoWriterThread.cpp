#include "plugin/undo/PluginUndoWriterThread.h"

#include <exception>
#include <utility>

#include "base/core/Exception.h"
#include "base/core/LockGuard.h"
#include "base/core/Log.h"
#include "base/core/StringBuilder.h"

using base::core::String;

namespace {

thread_local bool tIsUndoWriterThread = false;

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
