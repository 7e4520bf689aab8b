/*
 * Checks the delay line and the moving average against results known in advance. The ring buffer
 * is pushed in step with a plain deque that serves as the model, over input chosen to repeat
 * values, and is then read back by age after it has wrapped. The average is checked with sums that
 * divide evenly by its length. Both are also cleared and used again, to show that no earlier value
 * survives.
 */
#include "MovingAverage.h"
#include "RingBuffer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <random>

namespace engine {
namespace {

// Reference delay line.
class Delay {
public:
    explicit Delay(int length) : mValues(size_t(length), 0.0f) {}
    // Appending before removing makes a length of 1 return the previous value, not the one just
    // pushed. The zeros from the constructor come out during the first `length` calls.
    float push(float x)
    {
        mValues.push_back(x);
        const float old = mValues.front();
        mValues.pop_front();
        return old;
    }

private:
    std::deque<float> mValues;
};

TEST(RingBufferTest, CapacityIsAPowerOfTwoOfAtLeastSixteen)
{
    for (auto [length, capacity] : {std::pair{1, 16}, {16, 16}, {17, 32}, {24, 32}, {100, 128},
                                    {200, 256}, {2048, 2048}}) {
        RingBuffer ring(length);
        EXPECT_EQ(ring.getCapacity(), capacity) << length;
    }
}

// Input sequences that stress the store-skipping: constant stretches longer than the
// capacity, and stretches periodic in the delay (each value equal to the one leaving).
TEST(RingBufferTest, DelaysEveryValueByItsLength)
{
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    // 16 fills its capacity exactly, while 24 in 32 and 100 in 128 leave slots beyond the delay.
    for (int length : {1, 16, 24, 100}) {
        RingBuffer ring(length);
        Delay reference(length);
        std::vector<float> input;
        for (int i = 0; i < 300; ++i)
            input.push_back(0.0f);
        for (int i = 0; i < 1000; ++i)
            input.push_back(dist(rng));
        for (int i = 0; i < 500; ++i)
            input.push_back(0.25f);
        std::vector<float> period(static_cast<size_t>(length));
        for (float& v : period)
            v = dist(rng);
        for (int i = 0; i < 600; ++i)
            input.push_back(period[size_t(i % length)]);
        // Repeating one value breaks the phase of the periodic stretch.
        for (int i = 0; i < 3; ++i)
            input.push_back(period[0]);
        for (int i = 0; i < 300; ++i)
            input.push_back(dist(rng));
        for (size_t i = 0; i < input.size(); ++i)
            ASSERT_EQ(ring.push(input[i]), reference.push(input[i])) << "length " << length << " push " << i;
    }
}

TEST(RingBufferTest, ValueAtCountsBackFromTheNewest)
{
    RingBuffer ring(2048);
    // 3000 pushes wrap the 2048 slots, so the oldest value left is 3000 - 2047 = 953.
    for (int i = 1; i <= 3000; ++i)
        ring.push(float(i));
    EXPECT_EQ(ring.valueAt(1), 3000.0f);
    EXPECT_EQ(ring.valueAt(1086), 3000.0f - 1085.0f);
    EXPECT_EQ(ring.valueAt(2048), 3000.0f - 2047.0f);
    for (int i = 0; i < 5000; ++i)
        ring.push(7.0f);
    EXPECT_EQ(ring.valueAt(1), 7.0f);
    EXPECT_EQ(ring.valueAt(2048), 7.0f);
    // After a long constant stretch, one new value must still move the older ones back by a place.
    ring.push(8.0f);
    EXPECT_EQ(ring.valueAt(1), 8.0f);
    EXPECT_EQ(ring.valueAt(2), 7.0f);
    ring.clear();
    EXPECT_EQ(ring.valueAt(1), 0.0f);
    EXPECT_EQ(ring.push(1.0f), 0.0f);
}

TEST(MovingAverageTest, AveragesTheLastLengthValuesCountingMissingOnesAsZero)
{
    MovingAverage average(24);
    EXPECT_FLOAT_EQ(average.process(24.0f), 1.0f);
    // With 23 zeros the 24 is the oldest value still counted; the next push drops it.
    for (int i = 0; i < 23; ++i)
        average.process(0.0f);
    EXPECT_FLOAT_EQ(average.process(0.0f), 0.0f); // the 24 has left
    for (int i = 0; i < 24; ++i)
        average.process(2.0f);
    EXPECT_NEAR(average.process(2.0f), 2.0f, 1e-6);
    // Twos left behind would give (23 * 2 + 48) / 24 = 3.92 instead of 48 / 24 = 2.
    average.clear();
    EXPECT_FLOAT_EQ(average.process(48.0f), 2.0f);
}

} // namespace
} // namespace engine
