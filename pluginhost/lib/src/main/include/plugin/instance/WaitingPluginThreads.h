#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "base/core/Mutex.h"

// The plug-in threads of one instance that wait for work on the host's main thread.
// The main thread may itself wait for those threads (a plug-in joins its own threads
// in destroy or terminate) while their work sits in its queue behind the shutdown, so
// the instance closes this list before it calls into the plug-in for the last time:
// every waiting thread gets the empty answer at once, and so does every later wait.
//
// Any thread.
class WaitingPluginThreads {
public:
    // What one waiting thread waits for.
    class Answer {
    public:
        virtual ~Answer() = default;
        // The empty answer, unless the real one came first.
        virtual void giveUp() = 0;
    };

    // False once closed: the caller must not wait then.
    bool add(std::weak_ptr<Answer> answer);
    void remove(Answer const* answer);
    // Gives every waiting thread the empty answer; from here on add refuses.
    void close();
    bool isClosed() const;
    size_t getWaitingCount() const;

private:
    mutable base::core::Mutex mMutex;
    bool mClosed = false;
    // The key identifies an entry after its answer is gone.
    std::vector<std::pair<Answer const*, std::weak_ptr<Answer>>> mWaiting;
};
