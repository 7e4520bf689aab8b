/*
 * Tests the queues that carry parameter changes from an audio thread to a main thread, in kinds
 * chosen by parameter count. Pushes gather in a pending set, publish hands that set over as one
 * batch, and drain takes the batch on the other side. While a batch waits, a publish is refused
 * and pushes go on gathering, a newer value replacing the older one of its index. Shared rules are
 * run with one queue of each kind; further tests cover drain order, block pushes and the choice of
 * kind, and one runs a writer thread against a reader.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "support/WatchedAllocations.h"
#include "vst3/ProcessorToEditorParamUpdateQueue.h"

namespace {

using Update = std::tuple<uint32_t, double, bool>;
using Queue = std::unique_ptr<ProcessorToEditorParamUpdateQueue>;

std::vector<Update> drain(ProcessorToEditorParamUpdateQueue& queue)
{
    std::vector<Update> updates;
    // The callback captures nothing and gets the vector through the context pointer. The vector
    // keeps the order of delivery and stays empty when no batch waits.
    queue.drain(&updates, [](void* context, uint32_t index, double value, bool notify) {
        static_cast<std::vector<Update>*>(context)->emplace_back(index, value, notify);
    });
    return updates;
}

Queue make(uint32_t count)
{
    Queue queue;
    chooseParamUpdateQueue(queue, count);
    return queue;
}

// One queue of each kind, by the parameter count that chooses it.
class ParamUpdateQueueKindTest : public ::testing::TestWithParam<uint32_t> {};

// As the table of ChoosesAKindByParameterCount shows, from an empty slot 10 gives the capacity 64,
// 100 gives 4096 and 5000 gives 0xFFFFFFFF.
INSTANTIATE_TEST_SUITE_P(Kinds, ParamUpdateQueueKindTest, ::testing::Values(10u, 100u, 5000u));

TEST_P(ParamUpdateQueueKindTest, DeliversTheLatestValueOfEachIndexOnce)
{
    Queue queue = make(GetParam());
    queue->push(3, 0.2, false);
    // Replaces both the value and the notify flag of the first push, so a single update comes out.
    queue->push(3, 0.7, true);
    EXPECT_FALSE(queue->hasPublished());
    queue->publish();
    ASSERT_TRUE(queue->hasPublished());
    EXPECT_EQ((std::vector<Update>{{3, 0.7, true}}), drain(*queue));
    EXPECT_FALSE(queue->hasPublished());
    // Nothing waits now, and nothing is pending to publish.
    EXPECT_TRUE(drain(*queue).empty());
    // With nothing pending, publish must not make an empty batch, or the reader would be told of
    // changes that do not exist.
    queue->publish();
    EXPECT_FALSE(queue->hasPublished());
}

TEST_P(ParamUpdateQueueKindTest, ChangesCollectWhileABatchWaits)
{
    Queue queue = make(GetParam());
    queue->push(1, 0.1, false);
    queue->publish();
    queue->push(2, 0.2, false);
    // Index 1 is also in the waiting batch. That batch is left alone, and 0.3 becomes a new
    // pending change for the next one.
    queue->push(1, 0.3, false);
    queue->publish(); // refused: the first batch still waits
    auto const first = drain(*queue);
    ASSERT_EQ(1u, first.size());
    EXPECT_EQ(1u, std::get<0>(first[0]));
    queue->push(2, 0.4, true);
    queue->publish();
    auto updates = drain(*queue);
    // The kinds deliver in different orders, so the updates are sorted before they are compared.
    std::sort(updates.begin(), updates.end());
    EXPECT_EQ((std::vector<Update>{{1, 0.3, false}, {2, 0.4, true}}), updates);
}

TEST_P(ParamUpdateQueueKindTest, DropsIndicesAtOrPastTheCount)
{
    uint32_t const count = GetParam();
    Queue queue = make(count);
    queue->push(count, 1.0, true);
    // The limit is the parameter count, not the capacity: with 100 parameters index 164 would fit
    // into 4096 and is dropped all the same.
    queue->push(count + 64, 1.0, true);
    queue->push(0xFFFFFFFF, 1.0, true);
    queue->publish();
    EXPECT_FALSE(queue->hasPublished());
    // The last valid index still gets through, so the dropped pushes have left nothing behind that
    // blocks the queue.
    queue->push(count - 1, 0.5, false);
    queue->publish();
    EXPECT_EQ((std::vector<Update>{{count - 1, 0.5, false}}), drain(*queue));
}

TEST_P(ParamUpdateQueueKindTest, PushAndPublishAllocateNothing)
{
    uint32_t const count = GetParam();
    Queue queue = make(count);
    std::thread audio([&] {
        watched_allocations::reset();
        // Watching starts inside the thread, after the queue was built, and ends before the thread
        // does. So the storage of the queue and the cost of starting the thread are not counted.
        watched_allocations::watch(pthread_self());
        for (uint32_t index = 0; index < count; ++index) {
            queue->push(index, 0.5, true);
        }
        queue->publish();
        watched_allocations::watch(0);
    });
    audio.join();
    EXPECT_EQ(0, watched_allocations::count());
    EXPECT_EQ(count, drain(*queue).size());
}

TEST(ParamUpdateQueueTest, DrainsInTheOrderOfTheKind)
{
    Queue medium = make(100);
    // The medium kind delivers by ascending index, whatever the order of the pushes.
    for (uint32_t index : {99u, 0u, 64u}) {
        medium->push(index, index / 100.0, false);
    }
    medium->publish();
    EXPECT_EQ((std::vector<Update>{{0, 0.0, false}, {64, 0.64, false}, {99, 0.99, false}}), drain(*medium));

    // The slow kind keeps the order of the first push.
    Queue slow = make(5000);
    slow->push(5000 - 1, 0.1, false);
    slow->push(4100, 0.2, false);
    // 4999 was pushed first and keeps its place ahead of 4100, but with the newest value and flag.
    slow->push(5000 - 1, 0.3, true);
    slow->publish();
    EXPECT_EQ((std::vector<Update>{{4999, 0.3, true}, {4100, 0.2, false}}), drain(*slow));
}

TEST(ParamUpdateQueueTest, TheSmallKindPushesABlockAsPushWouldOneByOne)
{
    SmallProcessorToEditorParamUpdateQueue queue;
    queue.setParameterCount(50);
    queue.push(33, 0.1, true);
    // Indices of both halves of the pending bits, one repeated, one past the count and one
    // the block leaves out.
    std::vector<std::pair<uint32_t, double>> const block = {{0, 0.0}, {31, 0.31}, {32, 0.32}, {49, 0.49},
                                                            {31, 0.5}, {50, 0.5}, {7, -1.0}};
    // Returning false leaves an entry out, as for index 7 with -1.0. Index 50 is dropped by the
    // count, and 31 ends with its later value 0.5. The flag false applies to the block alone, so
    // 33 keeps the true of its own push.
    queue.pushEach(static_cast<int32_t>(block.size()), false, [&](int32_t i, uint32_t& index, double& value) {
        index = block[static_cast<size_t>(i)].first;
        value = block[static_cast<size_t>(i)].second;
        return value >= 0.0;
    });
    queue.publish();
    EXPECT_EQ((std::vector<Update>{{0, 0.0, false}, {31, 0.5, false}, {32, 0.32, false}, {33, 0.1, true}, {49, 0.49, false}}),
              drain(queue));
}

TEST(ParamUpdateQueueTest, ChoosesAKindByParameterCount)
{
    struct Case {
        uint32_t before; // 0xFFFFFFFF: an empty slot
        uint32_t count;
        uint32_t capacity; // 0: the slot ends empty
        bool kept;
    };
    // The outcome depends on what the slot holds. A count of 64 gives an empty slot the capacity
    // 4096, but a queue of capacity 64 is kept because 64 still fits; 4096 behaves alike one kind
    // higher. Going from 100 down to 63 changes to the smaller kind, the largest kind is replaced
    // even for an equal count, and from 262144 on the slot ends empty.
    Case const cases[] = {
        {0xFFFFFFFF, 0, 64, false},     {0xFFFFFFFF, 63, 64, false},   {0xFFFFFFFF, 64, 4096, false},
        {10, 64, 64, true},             {10, 1, 64, true},             {10, 0, 64, false},
        {10, 65, 4096, false},          {100, 4096, 4096, true},       {100, 63, 64, false},
        {0xFFFFFFFF, 4095, 4096, false}, {0xFFFFFFFF, 4096, 0xFFFFFFFF, false},
        {5000, 5000, 0xFFFFFFFF, false}, {0xFFFFFFFF, 262143, 0xFFFFFFFF, false},
        {10, 262144, 0, false},          {0xFFFFFFFF, 300000, 0, false},
    };
    for (Case const& c : cases) {
        Queue slot = c.before == 0xFFFFFFFF ? nullptr : make(c.before);
        // Kept only to compare addresses; the queue behind it may be gone after the next call.
        ProcessorToEditorParamUpdateQueue const* old = slot.get();
        chooseParamUpdateQueue(slot, c.count);
        SCOPED_TRACE(testing::Message() << c.before << " -> " << c.count);
        if (c.capacity == 0) {
            EXPECT_EQ(nullptr, slot);
            continue;
        }
        ASSERT_NE(nullptr, slot);
        EXPECT_EQ(c.capacity, slot->getCapacity());
        EXPECT_EQ(c.count, slot->getParameterCount());
        EXPECT_EQ(c.kept, slot.get() == old);
    }
}

TEST(ParamUpdateQueueTest, ResizingClearsAWaitingBatch)
{
    Queue queue = make(10);
    queue->push(1, 0.5, false);
    queue->publish();
    // Both 10 and 20 fit the capacity 64, so the same queue stays in the slot, and its waiting
    // batch has to be cleared on purpose.
    chooseParamUpdateQueue(queue, 20);
    EXPECT_FALSE(queue->hasPublished());
    EXPECT_TRUE(drain(*queue).empty());
}

// A real audio thread pushing and publishing against a real main thread draining: every
// value delivered is one the writer pushed for that index, values of an index never go
// back, and the last value of every index arrives. Run under the thread sanitizer too.
TEST_P(ParamUpdateQueueKindTest, AWriterAndAReaderThreadShareTheQueue)
{
    uint32_t const count = GetParam();
    Queue queue = make(count);
    constexpr uint32_t ROUNDS = 2000;
    uint32_t const touched = std::min<uint32_t>(count, 48);
    std::atomic<bool> done{false};

    std::thread writer([&] {
        for (uint32_t round = 1; round <= ROUNDS; ++round) {
            for (uint32_t i = 0; i < touched; ++i) {
                // 7919 is prime and divides none of the counts, so the indices of one round are
                // all different. With a count of 100, round 1 starts with indices 1 and 20.
                uint32_t const index = (i * 7919u + round) % count;
                // The value encodes its index and round, so a torn value would not decode.
                queue->push(index, index * 1e6 + round, round % 2 == 0);
            }
            queue->publish();
        }
        // Hand over the last pushes: wait for the reader to take any batch still waiting.
        while (queue->hasPublished()) {
            std::this_thread::yield();
        }
        queue->publish();
        done.store(true, std::memory_order_release);
    });

    // An index that is never pushed keeps -1 in both vectors, so they can be compared whole.
    std::vector<double> latest(count, -1);
    std::vector<double> expected(count, -1);
    // Replays the writer's pushes in the same order; the last round that touches an index decides
    // its expected value. The sums are whole numbers small enough for a double to hold exactly.
    for (uint32_t round = 1; round <= ROUNDS; ++round) {
        for (uint32_t i = 0; i < touched; ++i) {
            uint32_t const index = (i * 7919u + round) % count;
            expected[index] = index * 1e6 + round;
        }
    }
    bool faults = false;
    auto take = [&] {
        for (auto const& [index, value, notify] : drain(*queue)) {
            // Undoes the encoding: 3000007 for index 3 gives round 7. A value that belongs to
            // another index falls outside 1 to ROUNDS.
            double const round = value - index * 1e6;
            if (index >= count || round < 1 || round > ROUNDS || value < latest[index]) {
                faults = true;
            }
            latest[index] = value;
        }
    };
    while (!done.load(std::memory_order_acquire)) {
        take();
        std::this_thread::yield();
    }
    // The writer publishes its last batch just before it sets done, so the loop can end with that
    // batch still waiting. The acquire load that saw done makes the batch visible here.
    take();
    writer.join();
    EXPECT_FALSE(faults);
    EXPECT_EQ(expected, latest);
}

} // namespace
