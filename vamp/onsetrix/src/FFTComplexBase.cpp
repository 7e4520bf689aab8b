/*
 * Wraps one real FFT setup and a scratch buffer made once at construction, which forward and
 * backward then share, so repeated transforms allocate nothing.
 */
#include "FFTComplexBase.h"

#include "core/Assert.h"

#include <new>

namespace dsp {

FFTComplexInternalOutofPlaceImpl::FFTComplexInternalOutofPlaceImpl(int32_t n)
{
    if (n < 32)
        return;
    mSetup = createFftSetup(n, FftKind::Real);
    if (mSetup == nullptr)
        return;
    mSize = n;
    // Below 8192 points mWork stays null and fftTransform uses its 4096-float stack buffer; from
    // 8192 on it would otherwise allocate on each call.
    if (n >= (1 << 13)) {
        mWork = static_cast<float*>(fftAlignedAlloc(uint64_t(n) * sizeof(float)));
        if (mWork == nullptr) {
            // The destructor does not run when a constructor throws, so the setup is released
            // here.
            destroyFftSetup(mSetup);
            throw std::bad_alloc();
        }
    }
}

FFTComplexInternalOutofPlaceImpl::~FFTComplexInternalOutofPlaceImpl()
{
    fftAlignedFree(mWork);
    destroyFftSetup(mSetup);
}

FFTComplexBase::FFTComplexBase(int64_t log2n) : mLog2Size(log2n)
{
    // An exponent of 13 gives 8192; one outside 5 to 30 gives 0, which the implementation turns
    // away before making a setup.
    const int32_t n = log2n >= 5 && log2n <= 30 ? int32_t(1) << log2n : 0;
    mImpl = std::make_unique<FFTComplexInternalOutofPlaceImpl>(n);
}

FFTComplexBase::~FFTComplexBase() = default;

int32_t FFTComplexBase::getSize() const
{
    return static_cast<const FFTComplexInternalOutofPlaceImpl&>(*mImpl).mSize;
}

const FftSetup* FFTComplexBase::getSetup() const
{
    return static_cast<const FFTComplexInternalOutofPlaceImpl&>(*mImpl).mSetup;
}

float* FFTComplexBase::getWork() const
{
    return static_cast<const FFTComplexInternalOutofPlaceImpl&>(*mImpl).mWork;
}

void FFTComplexBase::forward(const float* input, float* output) const
{
    ONSETRIX_ASSERT(getSetup() != nullptr);
    fftTransform(getSetup(), input, output, getWork(), kFftForward);
}

void FFTComplexBase::backward(const float* input, float* output) const
{
    ONSETRIX_ASSERT(getSetup() != nullptr);
    fftTransform(getSetup(), input, output, getWork(), kFftBackward);
}

} // namespace dsp
