/*
 * Checks the FFT engine against slow reference sums, by round trips and through circular
 * convolution, and checks which sizes it accepts and what its wrapper class holds. The transform
 * tests create a setup for one size and kind, fill aligned buffers from a seeded generator and
 * transform them. Where single bins are compared, binOf() maps a bin number to its place in the
 * engine's order. A forward and backward pair multiplies by N, which the tests divide out or
 * cancel in the spectrum product.
 */
#include "FFTComplexBase.h"
#include "FftEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

namespace dsp {
namespace {

// Frees a setup even when an ASSERT leaves the test early. A refused size yields null, for which
// unique_ptr does not call the deleter.
struct SetupDeleter {
    void operator()(FftSetup* setup) const { destroyFftSetup(setup); }
};
using SetupPtr = std::unique_ptr<FftSetup, SetupDeleter>;

std::vector<float, std::allocator<float>> noise(size_t count, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> out(count);
    for (float& v : out)
        v = dist(rng);
    return out;
}

// 64-byte-aligned scratch of `count` floats.
struct Buffer {
    explicit Buffer(size_t count) : count(count), data(static_cast<float*>(fftAlignedAlloc(count * 4 + 4))) {}
    ~Buffer() { fftAlignedFree(data); }
    size_t count;
    float* data;
};

// Divides out 2, 3 and 5 and looks whether 1 is left: 600 ends at 1, 56 leaves 7. The argument
// must not be 0, which would stay divisible forever.
bool factorsCompletely(int64_t n)
{
    for (int f : {2, 3, 5})
        while (n % f == 0)
            n /= f;
    return n == 1;
}

// The bin `bin` of a spectrum in the engine's order: block k lane q holds bin k + qP.
std::complex<double> binOf(const float* spectrum, int64_t vectorCount, int64_t bin)
{
    // With a vectorCount of 4, bin 6 is block 2, lane 1: its real part is float 17 and its
    // imaginary part float 21.
    const int64_t k = bin % vectorCount;
    const int64_t lane = bin / vectorCount;
    return {spectrum[8 * k + lane], spectrum[8 * k + 4 + lane]};
}

TEST(FftEngineTest, AcceptsExactlyTheSupportedSizes)
{
    struct Case {
        int32_t n;
        FftKind kind;
        bool accepted;
    };
    // The cases follow one rule: real sizes are positive multiples of 32, complex ones of 16, and
    // no prime factor exceeds 5. So 224 = 32 * 7 fails on the 7, and 8016 = 16 * 501 is no
    // multiple of 32.
    const Case cases[] = {
        {8192, FftKind::Real, true},   {8000, FftKind::Real, true}, {8016, FftKind::Real, false}, {96, FftKind::Real, true},
        {224, FftKind::Real, false},   {32, FftKind::Real, true},    {16, FftKind::Real, false},
        {0, FftKind::Real, false},     {-32, FftKind::Real, false},  {16, FftKind::Complex, true},
        {48, FftKind::Complex, true},  {80, FftKind::Complex, true}, {8, FftKind::Complex, false},
        {112, FftKind::Complex, false},
    };
    for (const Case& c : cases) {
        SetupPtr setup(createFftSetup(c.n, c.kind));
        EXPECT_EQ(setup != nullptr, c.accepted) << c.n << " kind " << int(c.kind);
    }
    EXPECT_EQ(minimumFftSize(0), 32);
    EXPECT_EQ(minimumFftSize(1), 16);
    EXPECT_EQ(minimumFftSize(7), 1);
}

TEST(FftEngineTest, FactorsRunTheLoneTwoFirst)
{
    // An odd power of two leaves a single 2 beside the fours: 2048 = 2 * 4^5. The array starts
    // with that length, then the number of factors, 6, then the factors themselves.
    SetupPtr setup(createFftSetup(8 * 2048, FftKind::Real));
    ASSERT_TRUE(setup);
    EXPECT_EQ(setup->factors[0], 2048);
    ASSERT_EQ(setup->factors[1], 6);
    EXPECT_EQ(setup->factors[2], 2);
    for (int i = 3; i < 8; ++i)
        EXPECT_EQ(setup->factors[i], 4);
}

// Real spectrum against a double-precision DFT of the same samples.
TEST(FftEngineTest, RealForwardMatchesNaiveDft)
{
    for (int32_t n : {32, 64, 96, 160, 192, 480, 1024, 1440, 2400, 8192}) {
        SetupPtr setup(createFftSetup(n, FftKind::Real));
        ASSERT_TRUE(setup) << n;
        const auto x = noise(n, n);
        Buffer in(n), out(n);
        std::copy(x.begin(), x.end(), in.data);
        fftTransform(setup.get(), in.data, out.data, nullptr, kFftForward);
        double worst = 0.0;
        for (int64_t bin = 0; bin <= n / 2; ++bin) {
            std::complex<double> expected;
            // Reducing bin * t modulo n keeps the angle within one turn, so the reference loses no
            // precision to large arguments.
            for (int64_t t = 0; t < n; ++t)
                expected += double(x[t]) * std::polar(1.0, -2.0 * M_PI * double(bin * t % n) / n);
            std::complex<double> actual;
            // Bins 0 and n/2 of a real signal have no imaginary part, so the engine puts bin n/2
            // in float 4, the slot for the imaginary part of bin 0.
            if (bin == 0)
                actual = out.data[0];
            else if (bin == n / 2)
                actual = out.data[4];
            else
                actual = binOf(out.data, setup->vectorCount, bin);
            worst = std::max(worst, std::abs(actual - expected));
        }
        // The bound scales with the number of terms summed: 6.4e-5 for 32 samples, about 0.016 for
        // 8192.
        EXPECT_LT(worst, 2e-6 * n) << "size " << n;
    }
}

TEST(FftEngineTest, ComplexForwardMatchesNaiveDft)
{
    for (int32_t n : {16, 48, 80, 128, 240, 1024}) {
        SetupPtr setup(createFftSetup(n, FftKind::Complex));
        ASSERT_TRUE(setup) << n;
        // The input interleaves real and imaginary values, while the output has the split blocks
        // that binOf() reads. Bins 0 and n/2 need no special case here, because a complex spectrum
        // packs nothing together.
        const auto x = noise(2 * n, n + 1);
        Buffer in(2 * n), out(2 * n);
        std::copy(x.begin(), x.end(), in.data);
        fftTransform(setup.get(), in.data, out.data, nullptr, kFftForward);
        double worst = 0.0;
        for (int64_t bin = 0; bin < n; ++bin) {
            std::complex<double> expected;
            for (int64_t t = 0; t < n; ++t)
                expected += std::complex<double>(x[2 * t], x[2 * t + 1]) *
                            std::polar(1.0, -2.0 * M_PI * double(bin * t % n) / n);
            worst = std::max(worst, std::abs(binOf(out.data, setup->vectorCount, bin) - expected));
        }
        EXPECT_LT(worst, 2e-6 * n) << "size " << n;
    }
}

// Forward then backward gives the signal times N, in place and out of place, with and
// without a work buffer, for every supported size up to 2^17 and the powers of two
// beyond it.
TEST(FftEngineTest, RoundTripOverEverySize)
{
    std::vector<std::pair<int32_t, FftKind>> sizes;
    // The step supplies the required multiple of 32, or 16 below, and the filter drops sizes with
    // a prime above 5. Dividing by 4 first does not alter its answer.
    for (int32_t n = 32; n <= (1 << 17); n += 32)
        if (factorsCompletely(n / 4))
            sizes.emplace_back(n, FftKind::Real);
    for (int32_t n = 16; n <= (1 << 16); n += 16)
        if (factorsCompletely(n / 4))
            sizes.emplace_back(n, FftKind::Complex);
    for (int log2n = 18; log2n <= 22; ++log2n)
        sizes.emplace_back(1 << log2n, FftKind::Real);
    int tested = 0;
    for (auto [n, kind] : sizes) {
        SetupPtr setup(createFftSetup(n, kind));
        ASSERT_TRUE(setup) << n;
        const size_t floats = kind == FftKind::Real ? n : 2 * n;
        const auto x = noise(floats, n);
        Buffer in(floats), spectrum(floats), back(floats), work(floats);
        std::copy(x.begin(), x.end(), in.data);
        // The running count picks the variant: odd runs work in place and every third run has no
        // work buffer, so six successive sizes cover all four combinations.
        const bool inPlace = tested % 2 == 1;
        float* workBuffer = tested % 3 == 0 ? nullptr : work.data;
        if (inPlace) {
            std::copy(x.begin(), x.end(), back.data);
            fftTransform(setup.get(), back.data, back.data, workBuffer, kFftForward);
            fftTransform(setup.get(), back.data, back.data, workBuffer, kFftBackward);
        } else {
            fftTransform(setup.get(), in.data, spectrum.data, workBuffer, kFftForward);
            fftTransform(setup.get(), spectrum.data, back.data, workBuffer, kFftBackward);
            for (size_t i = 0; i < floats; ++i)
                ASSERT_EQ(in.data[i], x[i]) << "forward changed its input";
        }
        double worst = 0.0;
        for (size_t i = 0; i < floats; ++i)
            worst = std::max(worst, std::abs(double(back.data[i]) / n - x[i]));
        // Rounding error builds up with the number of passes, so the bound follows log2 n: for
        // 8192 it is 2e-7 * 13 * 8, about 2.1e-5.
        const double log2n = std::log2(double(n));
        EXPECT_LT(worst, 2e-7 * log2n * 8) << "size " << n << " kind " << int(kind);
        ++tested;
    }
    EXPECT_GT(tested, 100);
}

// Multiplying by the spectrum of a unit impulse at 0 (scaled by 1/N) and transforming
// back returns the signal; an impulse at position 3 delays it circularly by 3.
TEST(FftEngineTest, SpectrumProductIsCircularConvolution)
{
    const int32_t n = 8192;
    SetupPtr setup(createFftSetup(n, FftKind::Real));
    const auto x = noise(n, 7);
    Buffer signal(n), impulse(n), product(n);
    for (int delay : {0, 3}) {
        std::copy(x.begin(), x.end(), signal.data);
        std::fill(impulse.data, impulse.data + n, 0.0f);
        impulse.data[delay] = 1.0f;
        fftTransform(setup.get(), signal.data, signal.data, nullptr, kFftForward);
        fftTransform(setup.get(), impulse.data, impulse.data, nullptr, kFftForward);
        // The factor 1/n cancels the n that the forward and backward transforms bring in, so the
        // product comes back at the scale of x.
        fftSpectrumProduct(setup.get(), impulse.data, signal.data, product.data, 1.0f / n);
        fftTransform(setup.get(), product.data, product.data, nullptr, kFftBackward);
        // The index wraps because the convolution is circular: at delay 3, sample 8190 comes out
        // at position 1.
        for (int i = 0; i < n; ++i)
            ASSERT_NEAR(product.data[(i + delay) % n], x[i], 1e-5) << "delay " << delay << " at " << i;
    }
}

TEST(FftEngineTest, ComplexBaseOwnsARealSetupOfItsSize)
{
    // The argument is the base-2 logarithm of the size. 2^4 = 16 is below the smallest real size
    // of 32, so the object stays without a setup and reports size 0 instead of failing.
    FFTComplexBase tooSmall(4);
    EXPECT_EQ(tooSmall.getSize(), 0);
    EXPECT_EQ(tooSmall.getSetup(), nullptr);

    FFTComplexBase small(5);
    EXPECT_EQ(small.getSize(), 32);
    EXPECT_EQ(small.getWork(), nullptr);

    FFTComplexBase large(13);
    EXPECT_EQ(large.getSize(), 8192);
    EXPECT_EQ(large.getComplexSize(), 16384);
    EXPECT_NE(large.getWork(), nullptr);
    EXPECT_EQ(large.getSetup()->kind, FftKind::Real);
}

TEST(FftEngineTest, AlignedAllocIsSixtyFourByteAligned)
{
    // Sizes on both sides of 64, and one that is no multiple of it, show that the alignment does
    // not depend on the size asked for.
    for (uint64_t bytes : {1u, 63u, 64u, 1000u}) {
        void* block = fftAlignedAlloc(bytes);
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
        fftAlignedFree(block);
    }
    // Releasing null must be harmless; the check is simply that the call returns.
    fftAlignedFree(nullptr);
}

} // namespace
} // namespace dsp
