/*
 * Checks the list of parameter changes that holds one queue of points per parameter. Queues enter
 * the list through a search by id or are appended directly, take up to sixteen points, and are
 * found again by id or position until a clear empties the list. The fixture gives each test a
 * fresh list. Several tests fill it again after a clear, since queues are reused then, unless a
 * plug-in still holds a reference. The last test shows that this cycle allocates nothing once the
 * thread is warmed up.
 */
#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "support/WatchedAllocations.h"
#include "vst3/Vst3ParameterChanges.h"

using Steinberg::int32;
using Steinberg::kInvalidArgument;
using Steinberg::kOutOfMemory;
using Steinberg::kResultOk;
using Steinberg::Vst::IParamValueQueue;
using Steinberg::Vst::ParamID;
using Steinberg::Vst::ParamValue;

namespace {

// Returns the points in stored order, so a comparison also covers the order.
std::vector<std::pair<int32, ParamValue>> pointsOf(IParamValueQueue* queue)
{
    std::vector<std::pair<int32, ParamValue>> points;
    for (int32 i = 0; i < queue->getPointCount(); ++i) {
        int32 offset = -1;
        ParamValue value = -1;
        EXPECT_EQ(kResultOk, queue->getPoint(i, offset, value));
        points.emplace_back(offset, value);
    }
    return points;
}

class Vst3ParameterChangesTest : public ::testing::Test {
protected:
    // The list is reference counted and starts with the fixture's reference, so it is released and
    // not deleted.
    ~Vst3ParameterChangesTest() override { mChanges->release(); }

    IParamValueQueue* add(ParamID id, int32& index) { return mChanges->addParameterData(id, index); }

    Vst3ParameterChanges* mChanges = new Vst3ParameterChanges();
};

TEST_F(Vst3ParameterChangesTest, APointAtTheLastOffsetReplacesItsValue)
{
    int32 index = -1;
    IParamValueQueue* queue = add(3, index);
    ASSERT_NE(nullptr, queue);
    EXPECT_EQ(3u, queue->getParameterId());
    int32 pointIndex = -1;
    ASSERT_EQ(kResultOk, queue->addPoint(0, 0.1, pointIndex));
    EXPECT_EQ(0, pointIndex);
    ASSERT_EQ(kResultOk, queue->addPoint(10, 0.2, pointIndex));
    // Offset 10 is also that of the last point, so 0.2 becomes 0.3 in place and the index stays 1.
    ASSERT_EQ(kResultOk, queue->addPoint(10, 0.3, pointIndex));
    EXPECT_EQ(1, pointIndex);
    // Nothing sorts: a point before the last one is appended as it comes.
    ASSERT_EQ(kResultOk, queue->addPoint(5, 0.4, pointIndex));
    EXPECT_EQ(2, pointIndex);
    EXPECT_EQ((std::vector<std::pair<int32, ParamValue>>{{0, 0.1}, {10, 0.3}, {5, 0.4}}), pointsOf(queue));

    int32 offset;
    ParamValue value;
    EXPECT_EQ(kInvalidArgument, queue->getPoint(-1, offset, value));
    // Three points are stored, so 3 is the first index past the end.
    EXPECT_EQ(kInvalidArgument, queue->getPoint(3, offset, value));
}

TEST_F(Vst3ParameterChangesTest, AFullQueueKeepsItsSixteenPoints)
{
    int32 index;
    IParamValueQueue* queue = add(1, index);
    int32 pointIndex;
    for (int32 i = 0; i < 16; ++i) {
        ASSERT_EQ(kResultOk, queue->addPoint(i, i / 16.0, pointIndex));
    }
    // An otherwise impossible index, to show that a refused point leaves the caller's variable
    // untouched.
    pointIndex = -7;
    EXPECT_EQ(kOutOfMemory, queue->addPoint(16, 1.0, pointIndex));
    // Not even the last point's value changes.
    EXPECT_EQ(kOutOfMemory, queue->addPoint(15, 1.0, pointIndex));
    EXPECT_EQ(-7, pointIndex);
    EXPECT_EQ(16, queue->getPointCount());
    // Sixteenths are exact in binary, so comparing for equality is sound here.
    EXPECT_EQ(15.0 / 16, pointsOf(queue).back().second);
}

TEST_F(Vst3ParameterChangesTest, OneQueuePerParameterFoundInAnyOrder)
{
    int32 index = -1;
    IParamValueQueue* five = add(5, index);
    EXPECT_EQ(0, index);
    IParamValueQueue* seven = add(7, index);
    EXPECT_EQ(1, index);
    EXPECT_EQ(five, add(5, index));
    EXPECT_EQ(0, index);
    EXPECT_EQ(2, mChanges->getParameterCount());

    // Repeats a position and steps backwards, so a lookup that only works in ascending order would
    // fail.
    for (int32 position : {0, 1, 1, 0}) {
        EXPECT_EQ(position == 0 ? five : seven, mChanges->getParameterData(position)) << position;
    }
    EXPECT_EQ(nullptr, mChanges->getParameterData(2));
    EXPECT_EQ(nullptr, mChanges->getParameterData(-1));
    // A lookup outside the list must not disturb the ones that follow it.
    EXPECT_EQ(seven, mChanges->getParameterData(1));
    EXPECT_EQ(five, mChanges->getParameterData(0));

    mChanges->clear();
    EXPECT_EQ(0, mChanges->getParameterCount());
    EXPECT_EQ(nullptr, mChanges->getParameterData(0));
    // Reset, so that the 0 expected below must come from the call.
    index = -1;
    ASSERT_NE(nullptr, add(9, index));
    EXPECT_EQ(0, index);
}

TEST_F(Vst3ParameterChangesTest, ManyQueuesAreFoundAtTheirPositionsAcrossClears)
{
    // More queues than the fast lookup holds, with ids that share its slots; each round
    // after a clear adds them in another order.
    for (ParamID round = 0; round < 3; ++round) {
        std::vector<ParamID> ids;
        for (ParamID i = 0; i < 300; ++i) {
            // As 97 and 300 share no factor, the remainders run through 0 to 299 once each and the
            // ids are distinct. The low byte is the same for a whole round: in round 1 the first
            // id is 41 * 256 + 1 = 10497.
            ids.push_back(((i * 97 + round * 41) % 300) * 256 + round);
        }
        std::vector<IParamValueQueue*> queues;
        for (ParamID id : ids) {
            int32 index = -1;
            queues.push_back(add(id, index));
            ASSERT_NE(nullptr, queues.back());
            ASSERT_EQ(static_cast<int32>(queues.size()) - 1, index);
        }
        for (size_t i = ids.size(); i-- > 0;) {
            int32 index = -1;
            // Adding a known id must find its queue, so the count is still 300 after this loop.
            ASSERT_EQ(queues[i], add(ids[i], index)) << i;
            EXPECT_EQ(static_cast<int32>(i), index);
            EXPECT_EQ(queues[i], mChanges->getParameterData(index));
            EXPECT_EQ(ids[i], queues[i]->getParameterId());
        }
        EXPECT_EQ(300, mChanges->getParameterCount());
        mChanges->clear();
    }
}

TEST_F(Vst3ParameterChangesTest, AppendedQueuesAreFoundByLaterSearchesAndReusedOnesStartEmpty)
{
    // The second round takes the queues the first one let go of.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        // More than the fast lookup holds, with ids that share its slots.
        std::vector<IParamValueQueue*> appended;
        for (ParamID id = 0; id < 200; ++id) {
            appended.push_back(mChanges->appendQueue(id * 256 + 1));
            ASSERT_NE(nullptr, appended.back());
            EXPECT_EQ(id * 256 + 1, appended.back()->getParameterId());
            EXPECT_EQ(0, appended.back()->getPointCount());
            int32 pointIndex;
            // Leaves a point in each queue, so a reused one that was not emptied would fail the
            // point count check in the second round.
            appended.back()->addPoint(static_cast<int32>(id % 16), 0.5, pointIndex);
        }
        int32 index = -1;
        for (ParamID id = 200; id-- > 0;) {
            ASSERT_EQ(appended[id], add(id * 256 + 1, index)) << id;
            EXPECT_EQ(static_cast<int32>(id), index);
        }
        // 7 is not of the form id * 256 + 1, so it gets a new queue behind the 200 appended ones.
        // Adding it again finds that queue, which makes 201.
        IParamValueQueue* added = add(7, index);
        EXPECT_EQ(200, index);
        EXPECT_EQ(added, add(7, index));
        EXPECT_EQ(201, mChanges->getParameterCount());
        EXPECT_EQ(appended[150], mChanges->getParameterData(150));
        mChanges->clear();
    }
}

TEST_F(Vst3ParameterChangesTest, AQueueThePlugInKeepsOutlivesClear)
{
    int32 index;
    IParamValueQueue* queue = add(4, index);
    int32 pointIndex;
    ASSERT_EQ(kResultOk, queue->addPoint(8, 0.75, pointIndex));
    void* kept = nullptr;
    // A successful query adds a reference, which stands for the one a plug-in keeps.
    ASSERT_EQ(kResultOk, queue->queryInterface(IParamValueQueue::iid, &kept));
    ASSERT_EQ(queue, kept);

    mChanges->clear();
    // Still the plug-in's: a freed queue would show here (and under the address sanitizer).
    EXPECT_EQ(4u, queue->getParameterId());
    EXPECT_EQ((std::vector<std::pair<int32, ParamValue>>{{8, 0.75}}), pointsOf(queue));
    // A new queue never reuses the kept one.
    EXPECT_NE(queue, add(4, index));
    // The count drops to 0 because the list gave up its reference in the clear. The queue is gone
    // after this.
    EXPECT_EQ(0u, queue->release());
}

TEST_F(Vst3ParameterChangesTest, FillingAndClearingOnTheAudioThreadAllocatesNothing)
{
    // One fill adds 200 queues in each of 50 rounds, so nearly all of them are queues reused after
    // a clear.
    auto fill = [this] {
        for (int round = 0; round < 50; ++round) {
            for (ParamID id = 0; id < 200; ++id) {
                int32 index;
                IParamValueQueue* queue = mChanges->addParameterData(id, index);
                int32 pointIndex;
                queue->addPoint(round % 16, 0.5, pointIndex);
            }
            mChanges->clear();
        }
    };
    std::thread audio([&] {
        fill(); // the thread's first pool use may set up its cache
        // The count restarts after the warm-up, and only this thread is watched, so allocations of
        // other threads do not matter.
        watched_allocations::reset();
        watched_allocations::watch(pthread_self());
        fill();
        // Watching stops before the thread ends, which keeps its exit out of the count.
        watched_allocations::watch(0);
    });
    audio.join();
    EXPECT_EQ(0, watched_allocations::count());
}

} // namespace
