#pragma once

#include "RingBuffer.h"

namespace engine {

// Running mean over the last `length` values (missing values count as 0), kept as a
// single-precision running sum. One thread at a time.
class MovingAverage {
public:
    explicit MovingAverage(int32_t length);

    float process(float x)
    {
        const float old = mRing.push(x);
        mSum = (x + mSum) - old;
        return mSum * mFactor;
    }
    void clear();

private:
    RingBuffer mRing;
    float mFactor; // 1 / length
    float mSum = 0.0f;
};

} // namespace engine
