/*
 * Owns the float buffers that the vector code works on, and multiplies two of them element by
 * element with AVX, eight floats at a time.
 */
#include "AlignedFloatArray.h"

#include "core/AlignedMemory.h"

#include <immintrin.h>

#include <cstdlib>
#include <cstring>

namespace engine {

AlignedFloatArray::~AlignedFloatArray()
{
    std::free(mData);
}

void AlignedFloatArray::allocate(uint32_t count)
{
    float* data = static_cast<float*>(base::core::alignedMalloc(uint64_t(count) * sizeof(float), 32));
    // The old block is freed only once the new one exists, so a throwing allocation leaves the
    // array as it was.
    std::free(mData);
    mData = data;
    mCount = count;
}

void AlignedFloatArray::clear()
{
    if (mData)
        std::memset(mData, 0, uint64_t(mCount) * sizeof(float));
}

void multiplyVectors(const float* a, const float* b, float* out, uint32_t count)
{
    // A count of 37 rounds up to 40: one pass of 32, then one of 8, so no scalar tail is needed.
    const uint64_t rounded = (uint64_t(count) + 7) & ~uint64_t(7);
    uint64_t k = 0;
    for (; k + 32 <= rounded; k += 32) {
        const __m256 p0 = _mm256_mul_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k));
        const __m256 p1 = _mm256_mul_ps(_mm256_loadu_ps(a + k + 8), _mm256_loadu_ps(b + k + 8));
        const __m256 p2 = _mm256_mul_ps(_mm256_loadu_ps(a + k + 16), _mm256_loadu_ps(b + k + 16));
        const __m256 p3 = _mm256_mul_ps(_mm256_loadu_ps(a + k + 24), _mm256_loadu_ps(b + k + 24));
        _mm256_storeu_ps(out + k, p0);
        _mm256_storeu_ps(out + k + 8, p1);
        _mm256_storeu_ps(out + k + 16, p2);
        _mm256_storeu_ps(out + k + 24, p3);
    }
    for (; k < rounded; k += 8)
        _mm256_storeu_ps(out + k, _mm256_mul_ps(_mm256_loadu_ps(a + k), _mm256_loadu_ps(b + k)));
}

} // namespace engine
