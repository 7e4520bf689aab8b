#pragma once

#include <cstdint>

// Real and complex FFT on vectors of four single-precision floats.
//
// A transform of 4P complex points runs as four interleaved P-point transforms, one per
// vector lane (lane e holds the points 4k + e), by self-sorting radix-4, 2, 3 and 5 passes,
// followed by a radix-4 combination step across the lanes. A real transform of N samples
// packs them into N/2 complex points (even samples real, odd samples imaginary), runs that
// complex transform and splits the result into the N/2 + 1 bins of the real spectrum.
//
// Spectrum order (internal, for the engine's own product and backward transform only):
// blocks of 8 floats, the 4 real then the 4 imaginary parts of four bins; block k holds
// the bins k, k + P, k + 2P and k + 3P, P being the vector count. In a real spectrum
// element 0 holds the DC value and element 4 the Nyquist value, both real.
//
// Setups are immutable once created: any thread may use one at a time concurrently.
namespace dsp {

enum class FftKind : int32_t {
    Real = 0,
    Complex = 1,
};

struct FftSetup {
    static constexpr int kMaxFactors = 30;

    int32_t size;                  // N: real samples, or complex points
    int32_t vectorCount;           // P: points per lane, N/8 (real) or N/4 (complex)
    int32_t factors[2 + kMaxFactors]; // P, the number of factors, the radices in pass order
    FftKind kind;
    float* twiddles;               // one 64-byte-aligned block holding the three tables
    const float* combinationTwiddles; // per group of 4 lanes' k, for m = 1..3: 4 cos, 4 sin
    const float* passTwiddles;     // per pass, per p: (radix - 1) complex scalars
    const float* splitTwiddles;    // real kind: per block, 4 cos and 4 sin of the bins' angles
    int32_t passTwiddleOffsets[kMaxFactors];
};

// None when N < 1, when N is not a multiple of 32 (real) or 16 (complex), or when N/4 is
// not of the form 2^a 3^b 5^c.
FftSetup* createFftSetup(int32_t n, FftKind kind);
void destroyFftSetup(FftSetup* setup);
int32_t minimumFftSize(int32_t kind);

enum FftDirection : int32_t {
    kFftForward = 0,
    kFftBackward = 1,
};

// input and output hold N floats (2N for the complex kind, interleaved re/im) in 16-byte
// aligned memory and may be the same buffer; `work` is a buffer of the same size, or null
// (the engine then uses memory of its own). Unscaled: forward then backward multiplies by N.
void fftTransform(const FftSetup* setup, const float* input, float* output, float* work,
                  int32_t direction);

// out = a * b * scale bin by bin in the internal order; out may be a or b.
void fftSpectrumProduct(const FftSetup* setup, const float* a, const float* b, float* out,
                        float scale);

// 64-byte-aligned heap block; null when the heap fails.
void* fftAlignedAlloc(uint64_t bytes);
void fftAlignedFree(void* block);

} // namespace dsp
