/*
 * Checks how a thread group names, runs and stops its threads, using a thread that counts its own
 * steps and records what it sees. Each test starts such threads through the group, lets them end
 * or stops them, and then reads the recorded fields. The plain fields are written on the group's
 * thread, so they may be read only after a join. Two semaphores let a test hold a thread in the
 * middle of a step.
 */
#include "base/core/ThreadGroup.h"

#include <sys/prctl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "base/core/ScopedFloatingPointMode.h"
#include "base/core/Semaphore.h"
#include "base/core/ThreadGroupThread.h"

using namespace base::core;

namespace {

// Counts its steps, ends by itself after a given number, and can be held inside a step.
class StepThread : public ThreadGroupThread {
public:
    StepThread(ThreadGroup& group, int32_t index, int stepsBeforeEnd) : ThreadGroupThread(group, index), mStepsBeforeEnd(stepsBeforeEnd) {}

    std::atomic<int> mSteps {0};
    std::atomic<bool> mHold {false};
    Semaphore mInsideStep {0};
    Semaphore mRelease {0};
    std::string mOsName;
    uint32_t mModeBefore = 0;
    uint32_t mModeInside = 0;
    uint32_t mModeAfter = 0;
    float mProduct = -1.0f;

protected:
    bool initializeThread() override
    {
        // Read before the base class call, so it can be compared with the reading taken after the
        // base class has cleaned up.
        mModeBefore = ScopedFloatingPointMode::get();
        return ThreadGroupThread::initializeThread();
    }
    void deinitializeThread() override
    {
        ThreadGroupThread::deinitializeThread();
        mModeAfter = ScopedFloatingPointMode::get();
    }
    bool runIteration() override
    {
        // Only the first step records, so a later one can't overwrite the readings.
        if (mSteps == 0) {
            char name[17] = {};
            prctl(PR_GET_NAME, name);
            mOsName = name;
            mModeInside = ScopedFloatingPointMode::get();
            // The volatile keeps the product from being computed at compile time. A quarter of the
            // smallest normal float, about 2.9e-39, is a denormal, which becomes 0 when flushed.
            volatile float smallest = std::numeric_limits<float>::min();
            mProduct = smallest * 0.25f;
        }
        ++mSteps;
        if (mHold) {
            mInsideStep.signal(1);
            mRelease.wait();
        }
        // Zero means no limit. With 3, steps one and two return true and the third returns false.
        if (mStepsBeforeEnd > 0 && mSteps >= mStepsBeforeEnd) {
            return false;
        }
        std::this_thread::yield();
        return true;
    }

private:
    int mStepsBeforeEnd;
};

} // namespace

TEST(ThreadGroupTest, ThreadsAreNamedAfterTheGroupAndRunWithDenormalsFlushed)
{
    ThreadGroup group(2, Thread::kDefaultPriority, "G");
    EXPECT_FALSE(group.getThread(0));
    SmartPtr<StepThread> first(new StepThread(group, 0, 5));
    SmartPtr<StepThread> second(new StepThread(group, 1, 3));
    group.startThread(first);
    group.startThread(second);
    // Both end by themselves; the stop flag is not set yet.
    first->join();
    second->join();
    group.stop();

    EXPECT_EQ(first->getName(), "G0");
    EXPECT_EQ(second->getName(), "G1");
    EXPECT_EQ(first->mOsName, "G0");
    // A step that says stop ends the thread.
    EXPECT_EQ(first->mSteps, 5);
    EXPECT_EQ(second->mSteps, 3);
    EXPECT_EQ(first->mProduct, 0.0f);
    EXPECT_EQ(first->mModeInside & 0x9FC0u, 0x9FC0u);
    EXPECT_EQ(first->mModeInside & 0x6000u, 0u);
    EXPECT_EQ(first->mModeAfter, first->mModeBefore);
}

TEST(ThreadGroupTest, StopWaitsForTheRunningStep)
{
    ThreadGroup group(1, Thread::kDefaultPriority, "Held");
    SmartPtr<StepThread> thread(new StepThread(group, 0, 0));
    thread->mHold = true;
    group.startThread(thread);
    // Ensures that stop() is called while the step is still in progress.
    thread->mInsideStep.wait();

    auto stopped = std::async(std::launch::async, [&] { group.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    thread->mRelease.signal(1);
    EXPECT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    // The flag is read between steps: the held step was the last.
    EXPECT_EQ(thread->mSteps, 1);
}
