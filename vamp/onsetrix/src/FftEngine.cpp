#include "FftEngine.h"

#include <immintrin.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

namespace dsp {
namespace {

// Four complex values, one per lane: the same point of four interleaved sequences, or
// four bins. Stored as 4 real parts followed by 4 imaginary parts.
struct CVec {
    __m128 re;
    __m128 im;
};

inline CVec load(const float* buffer, int64_t index)
{
    return {_mm_load_ps(buffer + 8 * index), _mm_load_ps(buffer + 8 * index + 4)};
}

inline void store(float* buffer, int64_t index, CVec v)
{
    _mm_store_ps(buffer + 8 * index, v.re);
    _mm_store_ps(buffer + 8 * index + 4, v.im);
}

inline CVec add(CVec a, CVec b) { return {_mm_add_ps(a.re, b.re), _mm_add_ps(a.im, b.im)}; }
inline CVec sub(CVec a, CVec b) { return {_mm_sub_ps(a.re, b.re), _mm_sub_ps(a.im, b.im)}; }
inline CVec scale(CVec a, __m128 f) { return {_mm_mul_ps(a.re, f), _mm_mul_ps(a.im, f)}; }

inline __m128 negate(__m128 v) { return _mm_xor_ps(v, _mm_set1_ps(-0.0f)); }
inline CVec conj(CVec a) { return {a.re, negate(a.im)}; }

// Multiplication by e^(-2 pi i / 4) = -i (forward) or by +i (backward).
template <bool Inverse>
inline CVec rotate(CVec a)
{
    if constexpr (Inverse)
        return {negate(a.im), a.re};
    else
        return {a.im, negate(a.re)};
}

// a * (c + i s), or a * (c - i s) for the backward direction.
template <bool Inverse>
inline CVec twiddle(CVec a, __m128 c, __m128 s)
{
    if constexpr (Inverse)
        return {_mm_add_ps(_mm_mul_ps(a.re, c), _mm_mul_ps(a.im, s)),
                _mm_sub_ps(_mm_mul_ps(a.im, c), _mm_mul_ps(a.re, s))};
    else
        return {_mm_sub_ps(_mm_mul_ps(a.re, c), _mm_mul_ps(a.im, s)),
                _mm_add_ps(_mm_mul_ps(a.re, s), _mm_mul_ps(a.im, c))};
}

inline __m128 reverseLanes(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }
// Lane q takes lane (4 - q) mod 4: the partner bins of block 0.
inline __m128 mirrorLanes(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(1, 2, 3, 0)); }

// In-register DFTs of size R: y[u] = sum over t of a[t] w^(t u), w = e^(-+2 pi i / R).
template <int R, bool Inverse>
inline void butterfly(const CVec* a, CVec* y)
{
    if constexpr (R == 2) {
        y[0] = add(a[0], a[1]);
        y[1] = sub(a[0], a[1]);
    } else if constexpr (R == 4) {
        const CVec t0 = add(a[0], a[2]);
        const CVec t1 = sub(a[0], a[2]);
        const CVec t2 = add(a[1], a[3]);
        const CVec t3 = rotate<Inverse>(sub(a[1], a[3]));
        y[0] = add(t0, t2);
        y[2] = sub(t0, t2);
        y[1] = add(t1, t3);
        y[3] = sub(t1, t3);
    } else if constexpr (R == 3) {
        const __m128 half = _mm_set1_ps(0.5f);
        const __m128 sin60 = _mm_set1_ps(0.866025403784438647f);
        const CVec sum = add(a[1], a[2]);
        y[0] = add(a[0], sum);
        const CVec mid = sub(a[0], scale(sum, half));
        const CVec side = rotate<Inverse>(scale(sub(a[1], a[2]), sin60));
        y[1] = add(mid, side);
        y[2] = sub(mid, side);
    } else {
        static_assert(R == 5);
        const __m128 c1 = _mm_set1_ps(0.309016994374947424f);  // cos(2 pi / 5)
        const __m128 c2 = _mm_set1_ps(-0.809016994374947424f); // cos(4 pi / 5)
        const __m128 s1 = _mm_set1_ps(0.951056516295153572f);  // sin(2 pi / 5)
        const __m128 s2 = _mm_set1_ps(0.587785252292473129f);  // sin(4 pi / 5)
        const CVec b1 = add(a[1], a[4]);
        const CVec b2 = add(a[2], a[3]);
        const CVec d1 = sub(a[1], a[4]);
        const CVec d2 = sub(a[2], a[3]);
        y[0] = add(a[0], add(b1, b2));
        const CVec r1 = add(a[0], add(scale(b1, c1), scale(b2, c2)));
        const CVec r2 = add(a[0], add(scale(b1, c2), scale(b2, c1)));
        const CVec i1 = rotate<Inverse>(add(scale(d1, s1), scale(d2, s2)));
        const CVec i2 = rotate<Inverse>(sub(scale(d1, s2), scale(d2, s1)));
        y[1] = add(r1, i1);
        y[4] = sub(r1, i1);
        y[2] = add(r2, i2);
        y[3] = sub(r2, i2);
    }
}

// Four points of interleaved (re, im) input: lane e is point 4 index + e.
inline CVec loadPacked(const float* buffer, int64_t index)
{
    const __m128 v0 = _mm_loadu_ps(buffer + 8 * index);
    const __m128 v1 = _mm_loadu_ps(buffer + 8 * index + 4);
    return {_mm_shuffle_ps(v0, v1, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(v0, v1, _MM_SHUFFLE(3, 1, 3, 1))};
}

inline void storePacked(float* buffer, int64_t index, CVec v)
{
    _mm_store_ps(buffer + 8 * index, _mm_unpacklo_ps(v.re, v.im));
    _mm_store_ps(buffer + 8 * index + 4, _mm_unpackhi_ps(v.re, v.im));
}

// One self-sorting (Stockham) decimation-in-frequency pass: s interleaved sequences of n
// points, point p + t m of sequence q at index q + s (p + t m), become s R sequences of
// m = n / R points, output u of point p at q + s (R p + u). After the last pass the
// transform of each lane is in natural order. The first forward pass may read, and the
// last backward pass write, the interleaved (re, im) form directly, saving a sweep.
template <int R, bool Inverse, bool PackedIn, bool PackedOut>
void radixPass(const float* in, float* out, int64_t n, int64_t s, const float* tw)
{
    const int64_t m = n / R;
    for (int64_t p = 0; p < m; ++p) {
        __m128 wc[R];
        __m128 ws[R];
        for (int u = 1; u < R; ++u) {
            wc[u] = _mm_set1_ps(tw[2 * (p * (R - 1) + u - 1)]);
            ws[u] = _mm_set1_ps(tw[2 * (p * (R - 1) + u - 1) + 1]);
        }
        for (int64_t q = 0; q < s; ++q) {
            CVec a[R];
            CVec y[R];
            for (int t = 0; t < R; ++t)
                a[t] = PackedIn ? loadPacked(in, q + s * (p + t * m)) : load(in, q + s * (p + t * m));
            butterfly<R, Inverse>(a, y);
            for (int u = 1; u < R; ++u)
                y[u] = twiddle<Inverse>(y[u], wc[u], ws[u]);
            for (int u = 0; u < R; ++u) {
                if constexpr (PackedOut)
                    storePacked(out, q + s * (R * p + u), y[u]);
                else
                    store(out, q + s * (R * p + u), y[u]);
            }
        }
    }
}

template <bool Inverse, bool PackedIn, bool PackedOut>
void runPass(int radix, const float* in, float* out, int64_t n, int64_t s, const float* tw)
{
    switch (radix) {
    case 2: radixPass<2, Inverse, PackedIn, PackedOut>(in, out, n, s, tw); break;
    case 3: radixPass<3, Inverse, PackedIn, PackedOut>(in, out, n, s, tw); break;
    case 4: radixPass<4, Inverse, PackedIn, PackedOut>(in, out, n, s, tw); break;
    default: radixPass<5, Inverse, PackedIn, PackedOut>(in, out, n, s, tw); break;
    }
}

// Runs every pass, alternating between the buffers so that the last pass writes `output`.
// The forward direction reads `input` interleaved; the backward direction reads `input`
// in vector form and writes `output` interleaved.
template <bool Inverse>
void runPasses(const FftSetup& setup, const float* input, float* output, float* work)
{
    const int count = setup.factors[1];
    int64_t n = setup.vectorCount;
    int64_t s = 1;
    const float* source = input;
    for (int i = 0; i < count; ++i) {
        const int radix = setup.factors[2 + i];
        const float* tw = setup.passTwiddles + setup.passTwiddleOffsets[i];
        float* destination = (count - 1 - i) % 2 == 0 ? output : work;
        const bool first = i == 0;
        const bool last = i == count - 1;
        if (!Inverse && first)
            runPass<Inverse, true, false>(radix, source, destination, n, s, tw);
        else if (Inverse && last)
            runPass<Inverse, false, true>(radix, source, destination, n, s, tw);
        else
            runPass<Inverse, false, false>(radix, source, destination, n, s, tw);
        source = destination;
        n /= radix;
        s *= radix;
    }
}

// Four consecutive blocks, transposed: vector j holds lane j of each block.
inline void loadTransposed(const float* base, CVec* a)
{
    for (int i = 0; i < 4; ++i)
        a[i] = load(base, i);
    _MM_TRANSPOSE4_PS(a[0].re, a[1].re, a[2].re, a[3].re);
    _MM_TRANSPOSE4_PS(a[0].im, a[1].im, a[2].im, a[3].im);
}

inline void storeTransposed(float* base, CVec* y)
{
    _MM_TRANSPOSE4_PS(y[0].re, y[1].re, y[2].re, y[3].re);
    _MM_TRANSPOSE4_PS(y[0].im, y[1].im, y[2].im, y[3].im);
    for (int i = 0; i < 4; ++i)
        store(base, i, y[i]);
}

// Merges the four lanes' P-point transforms into the 4P-point transform: bin k + qP is
// the radix-4 DFT over the lanes e of Y_e[k] w^(e k). Works on groups of four blocks,
// transposed so that each vector holds four consecutive k.
void combineForward(const FftSetup& setup, float* buffer)
{
    const int64_t groups = setup.vectorCount / 4;
    for (int64_t g = 0; g < groups; ++g) {
        float* base = buffer + 32 * g;
        CVec a[4];
        loadTransposed(base, a);
        const float* tw = setup.combinationTwiddles + 24 * g;
        for (int m = 1; m < 4; ++m)
            a[m] = twiddle<false>(a[m], _mm_load_ps(tw + 8 * (m - 1)),
                                  _mm_load_ps(tw + 8 * (m - 1) + 4));
        CVec y[4];
        butterfly<4, false>(a, y);
        storeTransposed(base, y);
    }
}

// The reverse of combineForward, unscaled (the lanes come out four times too large).
void combineBackward(const FftSetup& setup, float* buffer)
{
    const int64_t groups = setup.vectorCount / 4;
    for (int64_t g = 0; g < groups; ++g) {
        float* base = buffer + 32 * g;
        CVec a[4];
        loadTransposed(base, a);
        CVec y[4];
        butterfly<4, true>(a, y);
        const float* tw = setup.combinationTwiddles + 24 * g;
        for (int m = 1; m < 4; ++m)
            y[m] = twiddle<true>(y[m], _mm_load_ps(tw + 8 * (m - 1)),
                                 _mm_load_ps(tw + 8 * (m - 1) + 4));
        storeTransposed(base, y);
    }
}

// Turns the M-point transform Z of the packed samples (M = N/2) into the real spectrum:
// X_j = E_j + w^j O_j with E_j = (Z_j + conj Z_(M-j)) / 2, O_j = -i (Z_j - conj Z_(M-j)) / 2
// and X_(M-j) = conj(E_j - w^j O_j), w = e^(-2 pi i / N). Bin j of block k pairs with
// bin M - j in the mirrored lane of block P - k, so each pair of blocks is done together.
void splitForward(const FftSetup& setup, float* buffer)
{
    const int64_t blocks = setup.vectorCount;
    const __m128 half = _mm_set1_ps(0.5f);
    for (int64_t k = 0; k <= blocks / 2; ++k) {
        const int64_t partner = k == 0 ? 0 : blocks - k;
        const CVec a = load(buffer, k);
        CVec b = load(buffer, partner);
        if (k == 0)
            b = {mirrorLanes(b.re), mirrorLanes(b.im)};
        else
            b = {reverseLanes(b.re), reverseLanes(b.im)};
        const CVec bc = conj(b);
        const CVec e = scale(add(a, bc), half);
        const CVec d = sub(a, bc);
        const CVec o = scale(CVec{d.im, negate(d.re)}, half);
        const float* tw = setup.splitTwiddles + 8 * k;
        const CVec wo = twiddle<false>(o, _mm_load_ps(tw), _mm_load_ps(tw + 4));
        CVec v1 = add(e, wo);
        const CVec v2 = conj(sub(e, wo));
        if (k == 0) {
            // Lane 0 holds DC in v1 and Nyquist in v2, both real: pack them.
            v1.im = _mm_move_ss(v1.im, v2.re);
            store(buffer, 0, v1);
        } else {
            store(buffer, k, v1);
            if (partner != k)
                store(buffer, partner, CVec{reverseLanes(v2.re), reverseLanes(v2.im)});
        }
    }
}

// The reverse of splitForward, times 2: Z'_j = S + T and Z'_(M-j) = conj(S - T) with
// S = X_j + conj X_(M-j) and T = i conj(w^j) (X_j - conj X_(M-j)).
void splitBackward(const FftSetup& setup, const float* in, float* out)
{
    const int64_t blocks = setup.vectorCount;
    for (int64_t k = 0; k <= blocks / 2; ++k) {
        const int64_t partner = k == 0 ? 0 : blocks - k;
        CVec a = load(in, k);
        CVec b = load(in, partner);
        if (k == 0) {
            const __m128 zero = _mm_setzero_ps();
            b = {mirrorLanes(b.re), mirrorLanes(b.im)};
            b.re = _mm_move_ss(b.re, a.im); // Nyquist, real
            b.im = _mm_move_ss(b.im, zero);
            a.im = _mm_move_ss(a.im, zero); // DC, real
        } else {
            b = {reverseLanes(b.re), reverseLanes(b.im)};
        }
        const CVec bc = conj(b);
        const CVec s = add(a, bc);
        const CVec d = sub(a, bc);
        const float* tw = setup.splitTwiddles + 8 * k;
        const CVec cw = twiddle<true>(d, _mm_load_ps(tw), _mm_load_ps(tw + 4));
        const CVec t{negate(cw.im), cw.re};
        store(out, k, add(s, t));
        if (k != 0 && partner != k) {
            const CVec v2 = conj(sub(s, t));
            store(out, partner, CVec{reverseLanes(v2.re), reverseLanes(v2.im)});
        }
    }
}

bool factorise(int32_t n, FftKind kind, int32_t* factors)
{
    static constexpr int32_t realOrder[4] = {4, 2, 3, 5};
    static constexpr int32_t complexOrder[4] = {5, 3, 4, 2};
    const int32_t* order = kind == FftKind::Real ? realOrder : complexOrder;
    int32_t rest = n;
    int32_t count = 0;
    for (int i = 0; i < 4; ++i) {
        const int32_t radix = order[i];
        while (rest % radix == 0 && rest > 1) {
            if (count == FftSetup::kMaxFactors)
                return false;
            factors[2 + count] = radix;
            ++count;
            rest /= radix;
            // A lone radix 2 runs first.
            if (radix == 2 && count > 1) {
                for (int j = count - 1; j > 0; --j)
                    factors[2 + j] = factors[2 + j - 1];
                factors[2] = 2;
            }
        }
    }
    factors[0] = n;
    factors[1] = count;
    return rest == 1;
}

void transform(const FftSetup& setup, const float* input, float* output, float* work,
               int32_t direction)
{
    const int64_t floats = setup.vectorCount * 8;
    const bool evenPasses = setup.factors[1] % 2 == 0;
    if (direction == kFftForward) {
        // The first pass reads the input; it must not write there too.
        if (input == output && !evenPasses) {
            std::memcpy(work, input, floats * sizeof(float));
            input = work; // consumed by the first pass, which writes the output
        }
        runPasses<false>(setup, input, output, work);
        combineForward(setup, output);
        if (setup.kind == FftKind::Real)
            splitForward(setup, output);
    } else {
        // The passes alternate from `start` so that the last one lands in the output.
        float* start = evenPasses ? output : work;
        if (setup.kind == FftKind::Real)
            splitBackward(setup, input, start);
        else if (input != start)
            std::memcpy(start, input, floats * sizeof(float));
        combineBackward(setup, start);
        runPasses<true>(setup, start, output, work);
    }
}

} // namespace

int32_t minimumFftSize(int32_t kind)
{
    if (kind == int32_t(FftKind::Real))
        return 32;
    if (kind == int32_t(FftKind::Complex))
        return 16;
    return 1;
}

FftSetup* createFftSetup(int32_t n, FftKind kind)
{
    if (kind != FftKind::Real && kind != FftKind::Complex)
        return nullptr;
    if (n < 1 || n % minimumFftSize(int32_t(kind)) != 0)
        return nullptr;
    auto* setup = static_cast<FftSetup*>(std::calloc(1, sizeof(FftSetup)));
    if (setup == nullptr)
        return nullptr;
    setup->size = n;
    setup->kind = kind;
    setup->vectorCount = kind == FftKind::Real ? n / 8 : n / 4;
    const int64_t p = setup->vectorCount;
    if (!factorise(int32_t(p), kind, setup->factors)) {
        std::free(setup);
        return nullptr;
    }

    // Sizes of the three tables, in floats.
    const int64_t combinationFloats = 6 * p;
    int64_t passFloats = 0;
    {
        int64_t points = p;
        for (int i = 0; i < setup->factors[1]; ++i) {
            const int radix = setup->factors[2 + i];
            setup->passTwiddleOffsets[i] = int32_t(passFloats);
            passFloats += 2 * (radix - 1) * (points / radix);
            points /= radix;
        }
    }
    passFloats = (passFloats + 15) & ~int64_t(15);
    const int64_t splitFloats = kind == FftKind::Real ? 8 * p : 0;
    setup->twiddles = static_cast<float*>(
        fftAlignedAlloc(uint64_t(combinationFloats + passFloats + splitFloats) * sizeof(float)));
    if (setup->twiddles == nullptr) {
        std::free(setup);
        return nullptr;
    }
    float* combination = setup->twiddles;
    float* pass = combination + combinationFloats;
    float* split = pass + passFloats;
    setup->combinationTwiddles = combination;
    setup->passTwiddles = pass;
    setup->splitTwiddles = kind == FftKind::Real ? split : nullptr;

    const int64_t points = 4 * p; // complex points of the whole transform
    for (int64_t k = 0; k < p; ++k) {
        const int64_t group = k / 4;
        const int64_t lane = k % 4;
        for (int m = 1; m < 4; ++m) {
            const float angle = float(-2.0 * M_PI * double(m * k) / double(points));
            float s;
            float c;
            sincosf(angle, &s, &c);
            combination[24 * group + 8 * (m - 1) + lane] = c;
            combination[24 * group + 8 * (m - 1) + 4 + lane] = s;
        }
    }
    {
        int64_t n = p;
        for (int i = 0; i < setup->factors[1]; ++i) {
            const int radix = setup->factors[2 + i];
            const int64_t m = n / radix;
            float* tw = pass + setup->passTwiddleOffsets[i];
            for (int64_t q = 0; q < m; ++q) {
                for (int u = 1; u < radix; ++u) {
                    const double angle = -2.0 * M_PI * double(q * u) / double(n);
                    tw[2 * (q * (radix - 1) + u - 1)] = float(std::cos(angle));
                    tw[2 * (q * (radix - 1) + u - 1) + 1] = float(std::sin(angle));
                }
            }
            n = m;
        }
    }
    if (kind == FftKind::Real) {
        for (int64_t k = 0; k < p; ++k) {
            for (int lane = 0; lane < 4; ++lane) {
                const int64_t bin = k + lane * p;
                const double angle = -2.0 * M_PI * double(bin) / double(n);
                split[8 * k + lane] = float(std::cos(angle));
                split[8 * k + 4 + lane] = float(std::sin(angle));
            }
        }
    }
    return setup;
}

void destroyFftSetup(FftSetup* setup)
{
    if (setup == nullptr)
        return;
    fftAlignedFree(setup->twiddles);
    std::free(setup);
}

void fftTransform(const FftSetup* setup, const float* input, float* output, float* work,
                  int32_t direction)
{
    if (work != nullptr) {
        transform(*setup, input, output, work, direction);
        return;
    }
    const uint64_t floats = uint64_t(setup->vectorCount) * 8;
    constexpr uint64_t kStackFloats = 4096;
    if (floats <= kStackFloats) {
        alignas(64) float stackWork[kStackFloats];
        transform(*setup, input, output, stackWork, direction);
        return;
    }
    float* heapWork = static_cast<float*>(fftAlignedAlloc(floats * sizeof(float)));
    if (heapWork == nullptr)
        throw std::bad_alloc();
    transform(*setup, input, output, heapWork, direction);
    fftAlignedFree(heapWork);
}

void fftSpectrumProduct(const FftSetup* setup, const float* a, const float* b, float* out,
                        float scaleFactor)
{
    const int64_t blocks = setup->vectorCount;
    const float dcA = a[0];
    const float dcB = b[0];
    const float nyquistA = a[4];
    const float nyquistB = b[4];
    const __m128 f = _mm_set1_ps(scaleFactor);
    for (int64_t k = 0; k < blocks; ++k) {
        const CVec x = load(a, k);
        const CVec y = load(b, k);
        const __m128 re = _mm_sub_ps(_mm_mul_ps(x.re, y.re), _mm_mul_ps(x.im, y.im));
        const __m128 im = _mm_add_ps(_mm_mul_ps(x.re, y.im), _mm_mul_ps(x.im, y.re));
        store(out, k, CVec{_mm_mul_ps(re, f), _mm_mul_ps(im, f)});
    }
    if (setup->kind == FftKind::Real) {
        out[0] = dcA * dcB * scaleFactor;
        out[4] = nyquistA * nyquistB * scaleFactor;
    }
}

void* fftAlignedAlloc(uint64_t bytes)
{
    void* raw = std::malloc(bytes + 64);
    if (raw == nullptr)
        return nullptr;
    auto* aligned =
        reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(raw) & ~uintptr_t(63)) + 64);
    static_cast<void**>(aligned)[-1] = raw;
    return aligned;
}

void fftAlignedFree(void* block)
{
    if (block != nullptr)
        std::free(static_cast<void**>(block)[-1]);
}

} // namespace dsp
