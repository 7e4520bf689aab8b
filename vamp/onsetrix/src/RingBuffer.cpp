#include "RingBuffer.h"

#include "core/AlignedMemory.h"
#include "core/Assert.h"

#include <cstdlib>
#include <cstring>

namespace engine {

RingBuffer::RingBuffer(int32_t length) : mLength(length)
{
    ONSETRIX_ASSERT(length >= 1 && length <= (1 << 24));
    int32_t capacity = 16;
    while (capacity < length)
        capacity *= 2;
    mCapacity = capacity;
    mSize = mChannels * uint32_t(capacity);
    mData = static_cast<float*>(base::core::alignedMalloc(mSize * sizeof(float), 32));
    clear();
}

RingBuffer::~RingBuffer()
{
    std::free(mData);
}

void RingBuffer::clear()
{
    std::memset(mData, 0, mSize * sizeof(float));
    mWrite = 0;
    mRun = 0;
    mLast = 0.0f;
}

float RingBuffer::push(float x)
{
    const uint32_t mask = uint32_t(mCapacity) - 1;
    const float old = mData[(mWrite - uint32_t(mLength)) & mask];
    // Skipping the store is only sound when every stored value equals x: then storing it
    // would change nothing. Counting pushes equal to the previous push tells that; pushes
    // equal to the value leaving the delay do not (a sequence periodic in the delay).
    if (x == mLast && mRun >= uint32_t(mCapacity))
        return old;
    mRun = x == mLast ? mRun + 1 : 1;
    mLast = x;
    mData[mWrite] = x;
    mWrite = (mWrite + 1) & mask;
    return old;
}

float RingBuffer::valueAt(uint32_t age) const
{
    ONSETRIX_ASSERT(age >= 1 && age <= uint32_t(mCapacity));
    return mData[(mWrite - age) & (uint32_t(mCapacity) - 1)];
}

} // namespace engine
