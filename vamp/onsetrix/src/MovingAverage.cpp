/*
 * Constructs and resets a running mean, emptying ring and sum together.
 */
#include "MovingAverage.h"

namespace engine {

MovingAverage::MovingAverage(int32_t length) : mRing(length), mFactor(1.0f / float(length)) {}

void MovingAverage::clear()
{
    mRing.clear();
    mSum = 0.0f;
}

} // namespace engine
