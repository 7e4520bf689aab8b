#pragma once

#include <cstdint>

namespace engine {

// A 32-byte-aligned array of floats for the vector code. Not copyable.
class AlignedFloatArray {
public:
    AlignedFloatArray() = default;
    explicit AlignedFloatArray(uint32_t count) { allocate(count); }
    AlignedFloatArray(const AlignedFloatArray&) = delete;
    AlignedFloatArray& operator=(const AlignedFloatArray&) = delete;
    ~AlignedFloatArray();

    // Replaces the contents by `count` uninitialised floats; throws std::bad_alloc.
    void allocate(uint32_t count);
    void clear();

    float* getData() const { return mData; }
    uint32_t getCount() const { return mCount; }
    float& operator[](uint32_t index) const { return mData[index]; }

private:
    float* mData = nullptr;
    uint32_t mCount = 0;
};

// out[k] = a[k] * b[k] for k below `count` rounded up to a multiple of 8, as 8-float
// vectors; all three arrays must be readable and writable up to that rounded count.
void multiplyVectors(const float* a, const float* b, float* out, uint32_t count);

} // namespace engine
