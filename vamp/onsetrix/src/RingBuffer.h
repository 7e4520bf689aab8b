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

    float push(float x);

    // The value pushed `age` pushes ago (1 is the newest), for 1 <= age <= capacity.
    float valueAt(uint32_t age) const;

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
