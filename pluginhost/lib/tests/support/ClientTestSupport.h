#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/core/Object.h"
#include "plugin/client/PluginHostProxy.h"
#include "plugin/messages/PluginHostNotificationListener.h"
#include "plugin/messages/PluginHostReply.h"
#include "plugin/messages/notifications/PluginModifiedNotification.h"

// What the client's handlers and listeners saw, in order, with the threads they saw
// it on; tests wait for a number of events.
class ClientEventLog {
public:
    void add(std::string event)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mEvents.push_back(std::move(event));
        mThreads.push_back(std::this_thread::get_id());
        mChanged.notify_all();
    }
    // The events once there are at least `count`, or what came within the time.
    std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, timeout, [&] { return mEvents.size() >= count; });
        return mEvents;
    }
    // True once this event came (within the time).
    bool waitForEvent(std::string const& event, std::chrono::milliseconds timeout = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, timeout, [&] {
            return std::find(mEvents.begin(), mEvents.end(), event) != mEvents.end();
        });
    }
    std::vector<std::string> events()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mEvents;
    }
    std::vector<std::thread::id> threads()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mThreads;
    }

private:
    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::string> mEvents;
    std::vector<std::thread::id> mThreads;
};

// Logs "<name>: cancelled", "<name>: reply <type name>", "<name>: reply none" and
// "<name>: error <message>". May run a function after a reply (to drop a reference).
class RecordingReplyHandler : public PluginHostAsyncReplyHandler {
public:
    RecordingReplyHandler(ClientEventLog& log, std::string name) : mLog(log), mName(std::move(name)) {}

    void onCancelled() override { mLog.add(mName + ": cancelled"); }
    void onReply(PluginHostReply* reply) override
    {
        mLog.add(mName + ": reply " + (reply != nullptr ? reply->getTypeName() : "none"));
        if (mAfterReply) {
            std::function<void()> after = std::move(mAfterReply);
            after();
        }
    }
    void onError(base::core::String const& message) override { mLog.add(mName + ": error " + message.getStdString()); }

    std::function<void()> mAfterReply;

private:
    ClientEventLog& mLog;
    std::string mName;
};

// Logs "modified <instance id>" for every PluginModifiedNotification.
class RecordingListener : public base::core::Object, public PluginHostNotificationListener {
public:
    explicit RecordingListener(ClientEventLog& log) : mLog(log) {}
    base::core::Object& asObject() override { return *this; }
    void onPluginModified(PluginModifiedNotification& notification) override
    {
        mLog.add("modified " + std::to_string(notification.getPluginInstanceId()));
    }

private:
    ClientEventLog& mLog;
};

// An executor with one thread of its own that runs closures in order.
class SerialExecutor : public PluginHostProxyExecutor {
public:
    SerialExecutor() : mThread([this] { loop(); }) {}
    ~SerialExecutor() override
    {
        {
            std::lock_guard<std::mutex> lock(mMutex);
            mStopping = true;
        }
        mChanged.notify_all();
        mThread.join();
    }
    bool isExecutorThread() override { return std::this_thread::get_id() == mThread.get_id(); }
    void execute(std::function<void()>&& closure) override
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueue.push_back(std::move(closure));
        mChanged.notify_all();
    }
    std::thread::id getThreadId() const { return mThread.get_id(); }
    // Returns once every closure handed over before has run and been destroyed, and
    // with it whatever it held.
    void drain()
    {
        // Shared: the closure may still be finishing when this returns.
        auto ran = std::make_shared<std::promise<void>>();
        std::future<void> done = ran->get_future();
        execute([ran] { ran->set_value(); });
        done.wait();
    }

private:
    void loop()
    {
        std::unique_lock<std::mutex> lock(mMutex);
        for (;;) {
            mChanged.wait(lock, [this] { return mStopping || !mQueue.empty(); });
            if (mQueue.empty()) {
                return;
            }
            std::function<void()> closure = std::move(mQueue.front());
            mQueue.erase(mQueue.begin());
            lock.unlock();
            closure();
            lock.lock();
        }
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::vector<std::function<void()>> mQueue;
    bool mStopping = false;
    std::thread mThread; // last: starts once the rest exists
};
