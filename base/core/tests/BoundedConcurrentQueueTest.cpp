#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/core/BoundedConcurrentQueue.h"

using namespace base::core;

namespace {

// What the consumers of a stress test took: producer p pushes the values
// p * perProducer + 1 ... (p + 1) * perProducer in order. Every value must arrive
// exactly once, and one consumer must see each producer's values in increasing order.
class Deliveries {
public:
    Deliveries(int producers, std::uintptr_t perProducer)
        : mPerProducer(perProducer), mTotal(std::uintptr_t(producers) * perProducer), mSeen(mTotal + 1)
    {
    }

    bool isComplete() const { return mTaken.load(std::memory_order_relaxed) >= mTotal; }

    // `last` is the calling consumer's own record of the last value of each producer.
    void take(std::uintptr_t value, std::vector<std::uintptr_t>& last)
    {
        mSeen[value].fetch_add(1);
        auto const producer = (value - 1) / mPerProducer;
        if (value <= last[producer])
            mOrderBroken = true;
        last[producer] = value;
        mTaken.fetch_add(1);
    }

    void expectEachOnceInOrder() const
    {
        std::size_t missing = 0, duplicated = 0;
        for (std::size_t v = 1; v < mSeen.size(); ++v) {
            missing += mSeen[v].load() == 0;
            duplicated += mSeen[v].load() > 1;
        }
        EXPECT_EQ(missing, 0u);
        EXPECT_EQ(duplicated, 0u);
        EXPECT_FALSE(mOrderBroken.load());
    }

private:
    std::uintptr_t const mPerProducer;
    std::uintptr_t const mTotal;
    std::vector<std::atomic<std::uint8_t>> mSeen;
    std::atomic<std::uintptr_t> mTaken{0};
    std::atomic<bool> mOrderBroken{false};
};

} // namespace

TEST(BoundedConcurrentQueueTest, CapacityIsAPowerOfTwoOfAtLeast1024)
{
    struct Case {
        std::uint32_t asked;
        std::uint32_t capacity;
    };
    for (Case c : {Case{0, 1024}, Case{10, 1024}, Case{1024, 1024}, Case{1025, 2048}, Case{3000, 4096}, Case{4096, 4096}}) {
        BoundedConcurrentQueue queue("q", c.asked);
        EXPECT_EQ(queue.getCapacity(), c.capacity) << "asked " << c.asked;
    }
}

TEST(BoundedConcurrentQueueTest, EmptyPopFailsAndValuesComeOutFirstInFirstOut)
{
    BoundedConcurrentQueue queue("q", 0);
    std::uintptr_t value = 77;
    EXPECT_FALSE(queue.tryPop(value));
    EXPECT_EQ(value, 77u);
    // Pointer-sized values, including ones above 32 bits where pointers are.
    std::uintptr_t const big = sizeof(std::uintptr_t) > 4 ? std::uintptr_t(0xFFFFFFFFu) + 5 : 0xFFFFFFF0u;
    for (std::uintptr_t v : {std::uintptr_t(1), std::uintptr_t(2), big, std::uintptr_t(3)})
        queue.push(v);
    EXPECT_EQ(queue.getSize(), 4u);
    for (std::uintptr_t expected : {std::uintptr_t(1), std::uintptr_t(2), big, std::uintptr_t(3)}) {
        ASSERT_TRUE(queue.tryPop(value));
        EXPECT_EQ(value, expected);
    }
    EXPECT_FALSE(queue.tryPop(value));
}

TEST(BoundedConcurrentQueueTest, FullQueueLogsOverflowOnceAndWaitsForRoom)
{
    BoundedConcurrentQueue queue("Overflowing", 1024);
    testing::internal::CaptureStdout();
    for (std::uintptr_t i = 1; i <= 1024; ++i)
        queue.push(i);

    for (int round = 0; round < 2; ++round) {
        std::atomic<bool> pushed{false};
        std::thread producer([&] {
            queue.push(5000 + round);
            pushed = true;
        });
        while (!queue.hasReportedOverflow())
            std::this_thread::yield();
        // A later overflow logs nothing, so in round 1 there is nothing to wait for;
        // the producer must still be stuck until a value is taken.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(pushed.load());
        std::uintptr_t value = 0;
        ASSERT_TRUE(queue.tryPop(value));
        producer.join();
        EXPECT_TRUE(pushed.load());
        EXPECT_EQ(queue.getSize(), 1024u);
    }
    std::string const output = testing::internal::GetCapturedStdout();
    std::string const message = "Queue Overflowing overflow (capacity = 1024)";
    auto const first = output.find(message);
    ASSERT_NE(first, std::string::npos) << output;
    EXPECT_EQ(output.find(message, first + 1), std::string::npos) << output;
}

TEST(BoundedConcurrentQueueTest, KeepsWorkingWhereTheIndicesWrapAround)
{
    BoundedConcurrentQueue queue("wrap", 1024);
    queue.resetIndicesForTesting(0xFFFFFFFFu - 700);
    std::uintptr_t next = 1;
    std::uintptr_t expected = 1;
    // Three full laps across the wrap, with the queue at various fill levels.
    for (int lap = 0; lap < 3; ++lap) {
        for (int i = 0; i < 1000; ++i)
            queue.push(next++);
        EXPECT_EQ(queue.getSize(), 1000u);
        for (int i = 0; i < 1000; ++i) {
            std::uintptr_t value = 0;
            ASSERT_TRUE(queue.tryPop(value));
            ASSERT_EQ(value, expected++);
        }
        std::uintptr_t value;
        EXPECT_FALSE(queue.tryPop(value));
    }
}

TEST(BoundedConcurrentQueueTest, ManyProducersAndConsumersDeliverEveryValueOnce)
{
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr std::uintptr_t kPerProducer = 200000;
    BoundedConcurrentQueue queue("stress", 1024); // small, so producers often find it full
    Deliveries deliveries(kProducers, kPerProducer);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (std::uintptr_t i = 0; i < kPerProducer; ++i)
                queue.push(std::uintptr_t(p) * kPerProducer + i + 1);
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&] {
            // Values of one producer reach one consumer in increasing order.
            std::vector<std::uintptr_t> last(kProducers, 0);
            while (!deliveries.isComplete()) {
                std::uintptr_t value;
                if (!queue.tryPop(value)) {
                    std::this_thread::yield();
                    continue;
                }
                deliveries.take(value, last);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    deliveries.expectEachOnceInOrder();
}

TEST(BoundedConcurrentQueueTest, ConsumersRacingOnANearlyEmptyQueueLoseAndDuplicateNothing)
{
    // More consumers than producers, polling without pause, so that consumers
    // often claim positions no producer has reached yet and must skip them,
    // and producers must then move to another position. Half the polls do not
    // wait for a claimed slot, so skipped slots with a producer behind them
    // occur as well.
    constexpr int kProducers = 3;
    constexpr int kConsumers = 6;
    constexpr std::uintptr_t kPerProducer = 100000;
    BoundedConcurrentQueue queue("racing", 1024);
    Deliveries deliveries(kProducers, kPerProducer);

    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
        threads.emplace_back([&, p] {
            for (std::uintptr_t i = 0; i < kPerProducer; ++i) {
                queue.push(std::uintptr_t(p) * kPerProducer + i + 1);
                if (i % 64 == 0)
                    std::this_thread::yield(); // let the consumers catch up and find it empty
            }
        });
    }
    for (int c = 0; c < kConsumers; ++c) {
        threads.emplace_back([&, c] {
            std::vector<std::uintptr_t> last(kProducers, 0);
            std::uint32_t polls = std::uint32_t(c);
            while (!deliveries.isComplete()) {
                std::uintptr_t value;
                bool const got = ++polls % 2 ? queue.tryPop(value) : queue.tryPopWithoutWaiting(value);
                if (got)
                    deliveries.take(value, last);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();

    deliveries.expectEachOnceInOrder();
    std::uintptr_t value;
    EXPECT_FALSE(queue.tryPop(value));
    EXPECT_EQ(queue.getSize(), 0u);
}
