#pragma once

#include <future>
#include <memory>
#include <utility>

#include "plugin/PluginHost.h"

// A plug-in thread waiting for a piece of work on the host's main thread (context menus
// are made there, as they ask the engine).
namespace MainThreadWait {

// The result of one piece of main-thread work that a plug-in thread waits for. When the
// work is dropped unrun (the closure that holds the result dies), the waiter gets the
// empty answer instead of waiting for ever.
template <class T>
class OneShotResult {
public:
    ~OneShotResult()
    {
        if (!mIsSet) {
            mPromise.set_value(T());
        }
    }

    void set(T const& value)
    {
        mIsSet = true;
        mPromise.set_value(value);
    }
    std::future<T> getFuture() { return mPromise.get_future(); }

private:
    std::promise<T> mPromise;
    bool mIsSet = false;
};

// Runs `work` on the main thread (at once when this is it) and waits for its result.
template <class T, class Work>
T runOnMainThreadAndWait(PluginHost& host, Work&& work)
{
    auto result = std::make_shared<OneShotResult<T>>();
    std::future<T> future = result->getFuture();
    host.runOnMainThread([result = std::move(result), work = std::forward<Work>(work)]() mutable {
        result->set(work());
    });
    return future.get();
}

} // namespace MainThreadWait
