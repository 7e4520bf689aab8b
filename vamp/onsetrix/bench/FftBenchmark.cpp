// Times the 8192-point real FFT (forward and backward) against FFTW's real transforms of
// the same size, the library a user would pick instead, measured in the same run: FFTW's
// plans are made once with FFTW_MEASURE before any timing, as a program that transforms
// many blocks makes them. The two are timed in alternating rounds, so that a neighbour's
// burst on a shared machine falls on both alike; each figure is the best round. Also one
// memcpy pass over the same data. Prints ratios.
#include "FftEngine.h"

#include <fftw3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr int kSize = 8192;
constexpr int kRounds = 15;

template <typename F>
double roundNanoseconds(F&& body, int repetitions)
{
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < repetitions; ++i)
        body();
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::nano>(end - start).count() / repetitions;
}

} // namespace

int main()
{
    dsp::FftSetup* setup = dsp::createFftSetup(kSize, dsp::FftKind::Real);
    auto* data = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* work = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* copy = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* spectrum = static_cast<float*>(dsp::fftAlignedAlloc(kSize * sizeof(float)));
    auto* fftwInput = static_cast<float*>(fftwf_malloc(kSize * sizeof(float)));
    auto* fftwOutput = static_cast<float*>(fftwf_malloc(kSize * sizeof(float)));
    auto* fftwSpectrum = static_cast<fftwf_complex*>(fftwf_malloc((kSize / 2 + 1) * sizeof(fftwf_complex)));
    // Planning with FFTW_MEASURE overwrites the arrays: the input is written after it.
    fftwf_plan forward = fftwf_plan_dft_r2c_1d(kSize, fftwInput, fftwSpectrum, FFTW_MEASURE);
    fftwf_plan backward = fftwf_plan_dft_c2r_1d(kSize, fftwSpectrum, fftwOutput, FFTW_MEASURE);
    if (setup == nullptr || forward == nullptr || backward == nullptr) {
        std::fprintf(stderr, "fft: a transform of %d points could not be set up\n", kSize);
        return 1;
    }
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    for (int i = 0; i < kSize; ++i)
        data[i] = fftwInput[i] = dist(rng);
    const float scale = 1.0f / kSize;

    double ours = 1e300;
    double fftw = 1e300;
    double memcpyPass = 1e300;
    for (int round = 0; round < kRounds; ++round) {
        ours = std::min(ours, roundNanoseconds([&] {
            // As the filter bank uses it: forward out of place, backward in place.
            dsp::fftTransform(setup, data, spectrum, work, dsp::kFftForward);
            dsp::fftTransform(setup, spectrum, spectrum, work, dsp::kFftBackward);
            for (int i = 0; i < kSize; i += 1024)
                data[i] = spectrum[i] * scale;
        }, 1000));
        // The same work through FFTW's real transforms (its backward one may overwrite the
        // spectrum, which the next forward one writes again).
        fftw = std::min(fftw, roundNanoseconds([&] {
            fftwf_execute(forward);
            fftwf_execute(backward);
            for (int i = 0; i < kSize; i += 1024)
                fftwInput[i] = fftwOutput[i] * scale;
        }, 1000));
        memcpyPass = std::min(memcpyPass, roundNanoseconds([&] {
            std::memcpy(copy, data, kSize * sizeof(float));
            asm volatile("" : : "r"(copy) : "memory");
        }, 20000));
    }

    std::printf("fft 8192 real forward+backward: %.0f ns (best of %d rounds)\n", ours, kRounds);
    std::printf("fft 8192 real forward+backward in FFTW, FFTW_MEASURE plans (baseline): %.0f ns\n", fftw);
    std::printf("fft time against FFTW's: %.2fx\n", ours / fftw);
    std::printf("fft time in memcpy passes of the same 32 KiB: %.1f\n", ours / memcpyPass);
    fftwf_destroy_plan(backward);
    fftwf_destroy_plan(forward);
    fftwf_free(fftwSpectrum);
    fftwf_free(fftwOutput);
    fftwf_free(fftwInput);
    dsp::fftAlignedFree(spectrum);
    dsp::fftAlignedFree(copy);
    dsp::fftAlignedFree(work);
    dsp::fftAlignedFree(data);
    dsp::destroyFftSetup(setup);
    return 0;
}
