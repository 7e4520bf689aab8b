#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <utility>

#include "plugin/host/PluginHost.h"
#include "plugin/instance/WaitingPluginThreads.h"

// A plug-in thread waiting for a piece of work on the host's main thread (context menus
// are made there, as they ask the engine).
namespace MainThreadWait {

// The result of one piece of main-thread work that a plug-in thread waits for. It is
// set once: by the work, or with the empty answer when the instance gives its waiting
// threads up or the work is dropped unrun (the closure that holds the result dies).
template <class T>
class OneShotResult : public WaitingPluginThreads::Answer {
public:
    ~OneShotResult() override { set(T()); }

    void set(T const& value)
    {
        if (!mIsSet.exchange(true)) {
            mPromise.set_value(value);
        }
    }
    void giveUp() override { set(T()); }
    std::future<T> getFuture() { return mPromise.get_future(); }

private:
    std::promise<T> mPromise;
    std::atomic<bool> mIsSet{false};
};

// Runs `work` on the main thread (at once when this is it) and waits for its result:
// the empty answer when `waiting` is closed or closes during the wait. The work may
// still run after that, so it checks for itself whether its instance is shutting down.
template <class T, class Work>
T runOnMainThreadAndWait(PluginHost& host, WaitingPluginThreads& waiting, Work&& work)
{
    auto result = std::make_shared<OneShotResult<T>>();
    if (!waiting.add(result)) {
        return T();
    }
    struct Leave {
        WaitingPluginThreads& waiting;
        WaitingPluginThreads::Answer const* answer;
        ~Leave() { waiting.remove(answer); }
    } const leave{waiting, result.get()};
    std::future<T> future = result->getFuture();
    host.runOnMainThread([result = std::move(result), work = std::forward<Work>(work)]() mutable {
        result->set(work());
    });
    return future.get();
}

} // namespace MainThreadWait
