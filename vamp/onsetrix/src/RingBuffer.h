#pragma once

#include <cstdint>

namespace engine {

// Delay line of floats: push answers the value pushed `length` pushes earlier (0 before
// that many). Capacity is the next power of two at or above the length, at least 16, so
// positions are masks. A ring whose whole contents equal the pushed value skips the store.
// One thread at a time.
class RingBuffer {
public:
    explicit RingBuffer(int32_t length);
    RingBuffer(const RingBuffer&) = delete;
    RingBuffer& operator=(const RingBuffer&) = delete;
    ~RingBuffer();

    float push(float x)
    {
        const uint32_t mask = uint32_t(mCapacity) - 1;
        const float old = mData[(mWrite - uint32_t(mLength)) & mask];
        // Skipping the store is only sound when every stored value equals x: then storing
        // it would change nothing. Counting pushes equal to the previous push tells that;
        // pushes equal to the value leaving the delay do not (a sequence periodic in the
        // delay would be cut short).
        if (x == mLast && mRun >= uint32_t(mCapacity))
            return old;
        mRun = x == mLast ? mRun + 1 : 1;
        mLast = x;
        mData[mWrite] = x;
        mWrite = (mWrite + 1) & mask;
        return old;
    }

    // The value pushed `age` pushes ago (1 is the newest), for 1 <= age <= capacity.
    float valueAt(uint32_t age) const
    {
        return mData[(mWrite - age) & (uint32_t(mCapacity) - 1)];
    }

    // Zero contents, as at creation.
    void clear();

    int32_t getLength() const { return mLength; }
    int32_t getCapacity() const { return mCapacity; }

private:
    uint32_t mChannels = 1;
    int32_t mCapacity;
    int32_t mLength;  // the delay, in pushes
    float* mData;     // mChannels * mCapacity entries, 32-byte aligned
    uint32_t mSize;
    uint32_t mWrite = 0;
    uint32_t mRun = 0; // how many of the newest pushes were equal to one another
    float mLast = 0.0f;
};

} // namespace engine
