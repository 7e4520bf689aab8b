// Times the 8192-point real FFT (forward and backward) against baselines measured in the
// same run: a textbook iterative radix-2 complex FFT of the same size (scalar, precomputed
// twiddles) and one memcpy pass over the same data. Prints ratios.
#include "FftEngine.h"

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace {

constexpr int kSize = 8192;

class Radix2Fft {
public:
    explicit Radix2Fft(int n) : mSize(n), mTwiddles(n / 2), mReversed(n)
    {
        for (int k = 0; k < n / 2; ++k)
            mTwiddles[k] = std::polar(1.0f, float(-2.0 * M_PI * k / n));
        int bits = 0;
        while ((1 << bits) < n)
            ++bits;
        for (int i = 0; i < n; ++i) {
            int r = 0;
            for (int b = 0; b < bits; ++b)
                r |= ((i >> b) & 1) << (bits - 1 - b);
            mReversed[i] = r;
        }
    }

    void transform(std::complex<float>* data, bool inverse) const
    {
        for (int i = 0; i < mSize; ++i)
            if (i < mReversed[i])
                std::swap(data[i], data[mReversed[i]]);
        for (int length = 2; length <= mSize; length *= 2) {
            const int step = mSize / length;
            for (int start = 0; start < mSize; start += length) {
                for (int k = 0; k < length / 2; ++k) {
                    std::complex<float> w = mTwiddles[k * step];
                    if (inverse)
                        w = std::conj(w);
                    const std::complex<float> a = data[start + k];
                    const std::complex<float> b = data[start + k + length / 2] * w;
                    data[start + k] = a + b;
                    data[start + k + length / 2] = a - b;
                }
            }
        }
    }

private:
    int mSize;
    std::vector<std::complex<float>> mTwiddles;
    std::vector<int> mReversed;
};

template <typename F>
double bestNanoseconds(F&& body, int repetitions)
{
    double best = 1e300;
    for (int round = 0; round < 7; ++round) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repetitions; ++i)
            body();
        const auto end = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double, std::nano>(end - start).count() / repetitions);
    }
    return best;
}

} // namespace

int main()
{
    dsp::FftSetup* setup = dsp::createFftSetup(kSize, dsp::FftKind::Real);
    auto* data = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* work = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* copy = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* spectrum = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < kSize; ++i)
        data[i] = dist(rng);
    std::vector<std::complex<float>> complexData(kSize);
    for (int i = 0; i < kSize; ++i)
        complexData[i] = {data[i], 0.0f};
    Radix2Fft radix2(kSize);
    const float scale = 1.0f / kSize;

    const double ours = bestNanoseconds([&] {
        // As the filter bank uses it: forward out of place, backward in place.
        dsp::fftTransform(setup, data, spectrum, work, dsp::kFftForward);
        dsp::fftTransform(setup, spectrum, spectrum, work, dsp::kFftBackward);
        for (int i = 0; i < kSize; i += 1024)
            data[i] = spectrum[i] * scale;
    }, 2000);
    const double baseline = bestNanoseconds([&] {
        radix2.transform(complexData.data(), false);
        radix2.transform(complexData.data(), true);
        complexData[0] *= scale;
    }, 200);
    const double memcpyPass = bestNanoseconds([&] {
        std::memcpy(copy, data, kSize * sizeof(float));
        asm volatile("" : : "r"(copy) : "memory");
    }, 200000);

    std::printf("fft 8192 real forward+backward: %.0f ns\n", ours);
    std::printf("fft 8192 radix-2 complex forward+backward (baseline): %.0f ns\n", baseline);
    std::printf("fft speed-up against the radix-2 baseline: %.2fx\n", baseline / ours);
    std::printf("fft time in memcpy passes of the same 32 KiB: %.1f\n", ours / memcpyPass);
    dsp::fftAlignedFree(spectrum);
    dsp::fftAlignedFree(copy);
    dsp::fftAlignedFree(work);
    dsp::fftAlignedFree(data);
    dsp::destroyFftSetup(setup);
    return 0;
}
