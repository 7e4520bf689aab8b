/*
 * Designs one windowed-sinc filter per band, keeps its spectrum, and filters audio by multiplying
 * spectra. design must run before process, because it creates the band spectra and sizes the
 * scratch arrays. For each segment and channel, process gathers N input frames and transforms them
 * once; each band then multiplies that shared spectrum by its own and transforms the product back
 * into its band signal. Successive windows overlap by T - 1 frames, T being the tap count.
 */
#include "FftFilterBank.h"

#include "AlignedFloatArray.h"
#include "core/AlignedMemory.h"
#include "core/Assert.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace engine {
namespace {

// sin(pi v) / (pi v) with v formed in single precision, the rest in double.
float sinc(float a, uint32_t k, float centre)
{
    const float v = a * (float(k) - centre);
    // The middle tap of an odd-length filter gives v = 0, where the quotient below would be 0 / 0;
    // its limit is 1.
    if (v == 0.0f)
        return 1.0f;
    const double pv = M_PI * double(v);
    return float(std::sin(pv) / pv);
}

} // namespace

FftFilterBank::FftFilterBank(const dsp::FFTComplexBase& fft) : mFft(fft) {}

FftFilterBank::~FftFilterBank()
{
    freeSpectra();
}

// Emptying the list after freeing lets design run again, and the destructor after it, without
// freeing a spectrum twice.
void FftFilterBank::freeSpectra()
{
    for (float* spectrum : mBandSpectra)
        std::free(spectrum);
    mBandSpectra.clear();
}

std::vector<float> FftFilterBank::designTaps(uint32_t bandCount, uint32_t band, uint32_t tapCount,
                                             const float* edges, float sampleRate)
{
    ONSETRIX_ASSERT(bandCount >= 2 && band < bandCount && tapCount >= 1);
    const float centre = float(tapCount - 1) * 0.5f;
    AlignedFloatArray taps(tapCount);
    AlignedFloatArray window(tapCount);
    // multiplyVectors works on whole vectors of 8.
    const uint32_t padded = (tapCount + 7) & ~7u;
    AlignedFloatArray product(padded);
    AlignedFloatArray paddedTaps(padded);
    AlignedFloatArray paddedWindow(padded);
    paddedTaps.clear();
    paddedWindow.clear();
    for (uint32_t k = 0; k < tapCount; ++k) {
        float h;
        // An inner band is the difference of the sincs at its two edges; the last band is a unit
        // impulse minus the sinc at the highest edge. Summed over the bands, the unwindowed taps
        // cancel to that impulse, up to rounding.
        if (band == 0) {
            const float a = edges[0] / sampleRate;
            h = a * sinc(a, k, centre);
        } else if (band < bandCount - 1) {
            const float a = edges[band] / sampleRate;
            const float b = edges[band - 1] / sampleRate;
            h = a * sinc(a, k, centre) - b * sinc(b, k, centre);
        } else {
            const float a = edges[bandCount - 2] / sampleRate;
            h = sinc(a, k, centre) * -a;
        }
        paddedTaps[k] = h;
        // A single tap would make the window formula divide 0 by 0.
        paddedWindow[k] = tapCount > 1
            ? float(0.54 - 0.46 * std::cos(2.0 * M_PI * double(k) / double(tapCount - 1)))
            : 1.0f;
    }
    // The impulse must sit where the sinc peaks: with 257 taps, centre and tapCount / 2 are both
    // 128.
    if (band == bandCount - 1)
        paddedTaps[tapCount / 2] += 1.0f;
    multiplyVectors(paddedTaps.getData(), paddedWindow.getData(), product.getData(), tapCount);
    return std::vector<float>(product.getData(), product.getData() + tapCount);
}

void FftFilterBank::design(uint32_t bandCount, uint32_t channelCount, uint32_t tapCount,
                           int32_t extraDelay, const float* edges, float sampleRate)
{
    const int32_t n = mFft.getSize();
    // T < N leaves at least two new output frames per transform.
    ONSETRIX_ASSERT(n > 0 && tapCount >= 1 && int64_t(tapCount) < n && bandCount >= 2);
    ONSETRIX_ASSERT(bandCount <= SampleData::kMaxGroups);
    freeSpectra();
    mBandCount = bandCount;
    mChannelCount = channelCount;
    mTapCount = tapCount;
    mExtraDelay = extraDelay;
    for (uint32_t band = 0; band < bandCount; ++band) {
        const std::vector<float> taps = designTaps(bandCount, band, tapCount, edges, sampleRate);
        auto* spectrum = static_cast<float*>(
            base::core::alignedMalloc(uint64_t(mFft.getComplexSize()) * sizeof(float), 32));
        // With zeros after the T taps, the circular convolution wraps around only into the first T
        // - 1 outputs, which process discards.
        std::memset(spectrum, 0, uint64_t(mFft.getComplexSize()) * sizeof(float));
        std::copy(taps.begin(), taps.end(), spectrum);
        mFft.forward(spectrum, spectrum);
        mBandSpectra.push_back(spectrum);
    }
    mWindow.allocate(uint32_t(n));
    mSpectrum.allocate(uint32_t(n));
    mFiltered.allocate(uint32_t(n));
}

uint64_t FftFilterBank::getLookahead(uint64_t frames) const
{
    if (frames == 0)
        return 0;
    const int64_t segment = getSegmentFrames();
    // Taking frames - 1 keeps an exact multiple from counting an empty extra segment. With N = 32,
    // T = 9 and no extra delay, a segment is 24 frames: 30 frames put the last start at 24 and the
    // window end at 48, a lookahead of 18, while 48 frames give 0.
    const int64_t lastStart = int64_t((frames - 1) / uint64_t(segment)) * segment;
    const int64_t windowEnd = lastStart + mExtraDelay - int64_t(mTapCount) + 1 + mFft.getSize();
    return uint64_t(std::max<int64_t>(0, windowEnd - int64_t(frames)));
}

void FftFilterBank::process(const Input& input, SampleData& bands)
{
    ONSETRIX_ASSERT(!mBandSpectra.empty() && input.block != nullptr);
    const SampleData& x = *input.block;
    const int64_t f = int64_t(input.frames);
    // A blockFrames left at 0 means that the block holds just the frames to filter.
    const int64_t held = std::max(f, int64_t(input.blockFrames));
    const int64_t n = mFft.getSize();
    const int64_t taps = mTapCount;
    ONSETRIX_ASSERT(uint64_t(held) <= x.getFrameCount() && uint64_t(f) <= bands.getFrameCount());
    ONSETRIX_ASSERT(bands.getGroupCount() >= mBandCount &&
                    bands.getChannelsPerGroup() >= mChannelCount);
    ONSETRIX_ASSERT(x.getChannelsPerGroup() >= mChannelCount);
    ONSETRIX_ASSERT(!input.previous || (input.previousFrames <= input.previous->getFrameCount() &&
                                        input.previous->getChannelsPerGroup() >= mChannelCount));
    ONSETRIX_ASSERT(!input.following || (input.followingFrames <= input.following->getFrameCount() &&
                                         input.following->getChannelsPerGroup() >= mChannelCount));

    const int64_t newFrames = n - taps + 1;
    // Makes up for the factor N that an unscaled forward and backward transform bring in.
    const float scale = 1.0f / float(n);
    const dsp::FftSetup* setup = mFft.getSetup();
    float* work = mFft.getWork();

    // Segments run from the last to the first so that an inner segment's backward
    // transform can land in the band signal itself: its N frames end where the segment
    // ends, and the T - 1 discarded frames before the segment are overwritten afterwards
    // by the segment before it.
    const int64_t segments = f > 0 ? (f + newFrames - 1) / newFrames : 0;
    for (int64_t segment = segments - 1; segment >= 0; --segment) {
        const int64_t t = segment * newFrames;
        // Output frame t reads the T input frames ending at t + mExtraDelay, so the window starts
        // at the oldest of them.
        const int64_t c = t + mExtraDelay - taps + 1;
        const int64_t count = std::min(f - t, newFrames);
        // Writing in place must not start before the band signal, run past its kept frames or
        // break the 16-byte alignment. With N = 32 and T = 9, segment 1 (t = 24) writes frames 16
        // to 47, and segment 0 then replaces 16 to 23. This is also why `bands` must not share
        // memory with the input: segment 0 still reads those frames.
        const bool inPlaceOutput = t >= taps - 1 && count == newFrames && (t - taps + 1) % 4 == 0;
        for (uint32_t ch = 0; ch < mChannelCount; ++ch) {
            const float* source;
            if (c >= 0 && c + n <= held) {
                source = x.channel(0, ch) + c;
            } else {
                // Frame c + w of the block for window position w; frames before the block
                // come from the end of `previous`, frames after those it holds from
                // `following`, and whatever those do not hold is zero.
                float* w = mWindow.getData();
                std::memset(w, 0, uint64_t(n) * sizeof(float));
                const auto copyRange = [&](const float* data, int64_t available, int64_t from,
                                           int64_t to, int64_t offset) {
                    // Window positions [from, to) read data[position + offset].
                    const int64_t lo = std::max(from, -offset);
                    const int64_t hi = std::min(to, available - offset);
                    if (lo < hi)
                        std::memcpy(w + lo, data + lo + offset, uint64_t(hi - lo) * sizeof(float));
                };
                if (input.previous) {
                    const int64_t pf = int64_t(input.previousFrames);
                    // With c = -8 and 3 previous frames the offset is -5: positions 5 to 7 read
                    // frames 0 to 2, and 0 to 4 stay zero. When c >= 0 the range is empty.
                    copyRange(input.previous->channel(0, ch), pf, 0, std::min(n, -c), pf + c);
                }
                copyRange(x.channel(0, ch), held, std::max<int64_t>(0, -c), std::min(n, held - c), c);
                if (input.following) {
                    copyRange(input.following->channel(0, ch), int64_t(input.followingFrames),
                              std::max<int64_t>(0, held - c), n, c - held);
                }
                source = w;
            }
            dsp::fftTransform(setup, source, mSpectrum.getData(), work, dsp::kFftForward);
            for (uint32_t band = 0; band < mBandCount; ++band) {
                float* z = mFiltered.getData();
                float* y = bands.channel(band, ch);
                dsp::fftSpectrumProduct(setup, mBandSpectra[band], mSpectrum.getData(), z, scale);
                if (inPlaceOutput) {
                    dsp::fftTransform(setup, z, y + t - taps + 1, work, dsp::kFftBackward);
                } else {
                    dsp::fftTransform(setup, z, z, work, dsp::kFftBackward);
                    // Skips the T - 1 wrapped outputs; count keeps a short last segment within the
                    // requested frames.
                    std::memcpy(y + t, z + taps - 1, uint64_t(count) * sizeof(float));
                }
            }
        }
    }
}

} // namespace engine
