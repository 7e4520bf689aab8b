#pragma once

#include "FftEngine.h"

#include <cstdint>
#include <memory>

namespace dsp {

// Owner of one real FFT setup of size 2^log2n and its work buffer. Sizes outside 32 ..
// 2^30 give an object of size 0 without a setup. One thread at a time.
class FFTComplexBase {
public:
    class FFTComplexImpl {
    public:
        virtual ~FFTComplexImpl() = default;
    };

    explicit FFTComplexBase(int64_t log2n);
    FFTComplexBase(const FFTComplexBase&) = delete;
    FFTComplexBase& operator=(const FFTComplexBase&) = delete;
    ~FFTComplexBase();

    int32_t getSize() const;
    int32_t getComplexSize() const { return 2 * getSize(); }
    int64_t getLog2Size() const { return mLog2Size; }

    // Unscaled transforms in the engine's spectrum order; input and output may coincide.
    void forward(const float* input, float* output) const;
    void backward(const float* input, float* output) const;

    const FftSetup* getSetup() const;
    float* getWork() const;

private:
    std::unique_ptr<FFTComplexImpl> mImpl;
    int64_t mLog2Size;
};

class FFTComplexInternalOutofPlaceImpl : public FFTComplexBase::FFTComplexImpl {
public:
    explicit FFTComplexInternalOutofPlaceImpl(int32_t n);
    ~FFTComplexInternalOutofPlaceImpl() override;

    FftSetup* mSetup = nullptr;
    float* mWork = nullptr; // N floats, only for the larger sizes
    int32_t mSize = 0;      // 0 without a setup
};

} // namespace dsp
