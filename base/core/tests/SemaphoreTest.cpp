/*
 * Exercises a counting semaphore: a signal adds to the count, a wait takes one, and a timed wait
 * returns false when nothing arrives in time. Timeouts come as seconds in a double or as an
 * absolute timespec.
 */
#include <chrono>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "base/core/Semaphore.h"

using namespace base::core;

TEST(SemaphoreTest, CountsSignalsAndTimesOut)
{
    Semaphore semaphore(0);
    auto const start = std::chrono::steady_clock::now();
    EXPECT_FALSE(semaphore.tryWait(0.05));
    // A lower bound only: a loaded machine may wake us late, never early.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(45));

    semaphore.signal(2);
    semaphore.wait();
    semaphore.wait();
    EXPECT_FALSE(semaphore.tryWait(0));
}

TEST(SemaphoreTest, NonPositiveSignalsPostNothing)
{
    Semaphore semaphore(0);
    semaphore.signal(0);
    semaphore.signal(-3);
    EXPECT_FALSE(semaphore.tryWait(0));
    Semaphore initial(1);
    EXPECT_TRUE(initial.tryWait(0));
    EXPECT_FALSE(initial.tryWait(0));
}

TEST(SemaphoreTest, WakesAWaiterOnAnotherThread)
{
    Semaphore semaphore(0);
    std::thread poster([&] { semaphore.signal(1); });
    // The signal may come before or after the wait begins, since the count remembers it; 60
    // seconds is only an upper limit.
    EXPECT_TRUE(semaphore.tryWait(60.0));
    poster.join();
}

TEST(SemaphoreTest, VeryLongWaitsStillWaitForTheSignal)
{
    // Too long for nanoseconds in 64 bits: such a wait must not expire at once.
    for (double const seconds : {1e12, 1e300, double(INFINITY)}) {
        Semaphore semaphore(0);
        std::thread poster([&] {
            // The delay makes it likely that the wait has begun, so one that expires at once
            // returns false.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            semaphore.signal(1);
        });
        EXPECT_TRUE(semaphore.tryWait(seconds)) << seconds;
        poster.join();
    }
    Semaphore empty(0);
    // Nobody signals here, so treating NaN as an endless wait would hang the test.
    EXPECT_FALSE(empty.tryWait(double(NAN)));
}

TEST(SemaphoreTest, DeadlineInThePastReturnsAtOnce)
{
    Semaphore semaphore(0);
    timespec past{0, 0};
    EXPECT_FALSE(semaphore.tryWaitUntil(past));
    semaphore.signal(1);
    // An available count is taken even though the deadline has passed.
    EXPECT_TRUE(semaphore.tryWaitUntil(past));
}
