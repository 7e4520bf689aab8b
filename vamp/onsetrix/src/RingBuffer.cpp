/*
 * Allocates, zeroes and frees the storage of the delay line, whose pushes and reads are inline in
 * the header.
 */
#include "RingBuffer.h"

#include "core/AlignedMemory.h"
#include "core/Assert.h"

#include <cstdlib>
#include <cstring>

namespace engine {

RingBuffer::RingBuffer(int32_t length) : mLength(length)
{
    ONSETRIX_ASSERT(length >= 1 && length <= (1 << 24));
    // A length of 100 doubles 16 three times and gets 128 slots; a length of 5 stays at 16.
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

} // namespace engine
