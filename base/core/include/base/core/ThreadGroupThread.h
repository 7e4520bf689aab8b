#pragma once

#include <cstdint>

#include "base/core/Thread.h"
#include "base/core/ThreadGroup.h"

namespace base::core {

// One thread of a ThreadGroup, named after the group with its index appended ("X0").
// While it runs, denormals are flushed and floating-point exceptions masked; its own
// previous mode comes back when it ends. Subclasses implement the step.
class ThreadGroupThread : public Thread {
public:
    ThreadGroupThread(ThreadGroup& group, int32_t index);
    ~ThreadGroupThread() override;

    int32_t getIndex() const { return mIndex; }

protected:
    bool initializeThread() override;
    void deinitializeThread() override;
    void run() override;
    // One step; false ends the thread. The stop flag is read only between steps.
    virtual bool runIteration() = 0;

private:
    ThreadGroup::Shared* mShared;
    int32_t mIndex;                 // from 0
    uint32_t mSavedFloatingPointMode;
    uint32_t mExtraModeBits;        // 0x8040
};

} // namespace base::core
