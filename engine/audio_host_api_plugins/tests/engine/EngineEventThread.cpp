// The engine event thread and the model-action runner of the stand-in engine.
#include "qel/core/EngineEventThread.h"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "EngineHooks.h"
#include "zuvela/core/ObjectManager.h"

namespace {

// One worker thread that runs posted closures in order. mLock guards the queue and both flags, and
// mChanged signals every change of them.
class EventThread {
public:
    EventThread()
        : mThread([this] {
              pthread_setname_np(pthread_self(), "EngineEvents");
              loop();
          })
    {
    }

    void post(std::function<void()> closure)
    {
        std::lock_guard<std::mutex> guard(mLock);
        if (mStopped) {
            return;
        }
        mQueue.push_back(std::move(closure));
        // The worker and drain() callers wait on the same condition, so waking just one could pick
        // the wrong waiter.
        mChanged.notify_all();
    }

    void drain()
    {
        std::unique_lock<std::mutex> lock(mLock);
        // An empty queue is not enough, since loop() removes a closure before running it. A
        // closure must not call this: mBusy stays true until it returns.
        mChanged.wait(lock, [this] { return mQueue.empty() && !mBusy; });
    }

    void stop()
    {
        {
            // The inner scope releases the lock before join(), because loop() needs it to see
            // mStopped and leave.
            std::lock_guard<std::mutex> guard(mLock);
            mStopped = true;
            mChanged.notify_all();
        }
        if (mThread.joinable()) {
            mThread.join();
        }
        // Closures that had not started are destroyed without being run.
        mQueue.clear();
    }

    ~EventThread() { stop(); }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mLock);
        while (!mStopped) {
            if (mQueue.empty()) {
                mChanged.wait(lock);
                continue;
            }
            std::function<void()> closure = std::move(mQueue.front());
            mQueue.pop_front();
            mBusy = true;
            // Unlocked during the call so that the closure can post more work.
            lock.unlock();
            closure();
            // Destroys the captures outside the lock and before mBusy clears, so they are gone
            // when drain() returns.
            closure = nullptr;
            lock.lock();
            mBusy = false;
            mChanged.notify_all();
        }
    }

    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::function<void()>> mQueue;
    bool mBusy = false;
    bool mStopped = false;
    // Declared last: the thread starts during construction and uses the members above at once.
    std::thread mThread;
};

EventThread& eventThread()
{
    static EventThread thread;
    return thread;
}

// Model actions run on the test's thread; closures queued during one run at its end.
struct ActionState {
    bool inAction = false;
    std::deque<std::function<void()>> atEnd;
};

ActionState gActions;

} // namespace

namespace qel::core {

void runOnEngineEventThread(base::core::Object*, std::function<void()> closure)
{
    eventThread().post(std::move(closure));
}

} // namespace qel::core

namespace zuvela::core {

ObjectManager::~ObjectManager() = default;

ObjectManager& ObjectManager::get(base::core::Object*)
{
    static ObjectManager manager;
    return manager;
}

void ObjectManager::runAtEndOfCurrentAction(std::function<void()> closure)
{
    // Outside a model action there is no end to wait for, so the closure runs immediately.
    if (!gActions.inAction) {
        closure();
        return;
    }
    gActions.atEnd.push_back(std::move(closure));
}

} // namespace zuvela::core

namespace testengine {

int runModelAction(std::function<void()> const& action)
{
    gActions.inAction = true;
    action();
    // Cleared before the queue runs, so a closure that calls runAtEndOfCurrentAction has its own
    // closure run on the spot instead of queued.
    gActions.inAction = false;
    int queued = static_cast<int>(gActions.atEnd.size());
    while (!gActions.atEnd.empty()) {
        auto closure = std::move(gActions.atEnd.front());
        gActions.atEnd.pop_front();
        closure();
    }
    return queued;
}

void drainEngineEventThread()
{
    eventThread().drain();
}

void stopEngineEventThread()
{
    eventThread().stop();
}

} // namespace testengine
