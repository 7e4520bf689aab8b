/*
 * Keeps track of the answers that plug-in threads are waiting for, so that close() can make them
 * all give up. One mutex guards both the list and the closed flag, so an answer is either listed
 * before closing and told to give up, or refused by add().
 */
#include "plugin/instance/WaitingPluginThreads.h"

#include <algorithm>

#include "base/core/LockGuard.h"

using base::core::LockGuard;

bool WaitingPluginThreads::add(std::weak_ptr<Answer> answer)
{
    LockGuard guard(mMutex);
    if (mClosed) {
        return false;
    }
    // The raw pointer is kept as a key because remove() can still compare it once the weak pointer
    // has expired. It must be taken before the move empties answer.
    Answer const* const key = answer.lock().get();
    mWaiting.emplace_back(key, std::move(answer));
    return true;
}

void WaitingPluginThreads::remove(Answer const* answer)
{
    LockGuard guard(mMutex);
    auto const entry = std::find_if(mWaiting.begin(), mWaiting.end(),
                                    [answer](auto const& waiting) { return waiting.first == answer; });
    if (entry != mWaiting.end()) {
        mWaiting.erase(entry);
    }
}

void WaitingPluginThreads::close()
{
    std::vector<std::pair<Answer const*, std::weak_ptr<Answer>>> waiting;
    {
        LockGuard guard(mMutex);
        mClosed = true;
        waiting.swap(mWaiting);
    }
    // Outside the lock: a woken thread removes its entry at once.
    for (auto const& entry : waiting) {
        // Answers whose owners are already gone are skipped.
        if (std::shared_ptr<Answer> const answer = entry.second.lock()) {
            answer->giveUp();
        }
    }
}

bool WaitingPluginThreads::isClosed() const
{
    LockGuard guard(mMutex);
    return mClosed;
}

size_t WaitingPluginThreads::getWaitingCount() const
{
    LockGuard guard(mMutex);
    return mWaiting.size();
}
