/*
 * Hands one answer object from the thread that delivers it to the thread that waits for it,
 * through a single slot guarded by a mutex. The asker must open the slot before an answer can
 * arrive, since delivery into a closed slot is refused.
 */
#include "plugin/host/PluginHost.h"

#include "base/core/LockGuard.h"
#include "base/core/Log.h"

using base::core::LockGuard;
using base::core::SmartPtr;
using base::core::String;

void PluginHost::openSynchronousAnswerSlot()
{
    LockGuard guard(mSynchronousAnswerMutex);
    mSynchronousAnswer = nullptr;
    mSynchronousAnswerSlotOpen = true;
}

bool PluginHost::deliverSynchronousAnswer(SmartPtr<base::core::Object> const& answer)
{
    {
        LockGuard guard(mSynchronousAnswerMutex);
        if (!mSynchronousAnswerSlotOpen) {
            // Nobody waits for it: taking it would hand it to the next asker as
            // the answer to a question it has not asked yet.
            base::core::logError(String("PluginHost: Dropped a synchronous answer that nobody waits for"));
            return false;
        }
        mSynchronousAnswer = answer;
        // The first answer closes the slot, so a second one is refused and the semaphore is
        // signalled at most once per opening.
        mSynchronousAnswerSlotOpen = false;
    }
    mSynchronousAnswerSemaphore.signal(1);
    return true;
}

SmartPtr<base::core::Object> PluginHost::waitForSynchronousAnswer()
{
    mSynchronousAnswerSemaphore.wait();
    LockGuard guard(mSynchronousAnswerMutex);
    SmartPtr<base::core::Object> answer = mSynchronousAnswer;
    mSynchronousAnswer = nullptr;
    return answer;
}

void PluginHost::closeSynchronousAnswerSlot()
{
    LockGuard guard(mSynchronousAnswerMutex);
    mSynchronousAnswerSlotOpen = false;
}
