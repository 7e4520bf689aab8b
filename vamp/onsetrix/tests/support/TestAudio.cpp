/*
 * Makes synthetic audio with known event positions, saves audio as WAV and scores detected onsets
 * against true ones. The generator lays faint noise over the whole signal, then adds the events on
 * top and records the frame where each starts. The scorer's tolerance is in seconds, so those
 * frames must be divided by the sample rate before they can serve as its truth.
 */
#include "TestAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <tuple>

namespace onsetrix_test {

const char* toString(OnsetKind kind)
{
    switch (kind) {
    case OnsetKind::Click: return "clicks";
    case OnsetKind::Pluck: return "plucks";
    case OnsetKind::NoiseBurst: return "noise bursts";
    }
    return "?";
}

TestSignal makeOnsetSignal(OnsetKind kind, double seconds, unsigned seed, float sampleRate)
{
    TestSignal signal;
    signal.sampleRate = sampleRate;
    const auto frames = int64_t(seconds * sampleRate);
    signal.samples.assign(size_t(frames), 0.0f);
    // Background, gaps and events all draw from this one generator, so equal arguments repeat the
    // signal under the same standard library, and an added or reordered draw changes what follows
    // it.
    std::mt19937 rng(seed);
    std::normal_distribution<float> gauss(0.0f, 1.0f);
    std::uniform_real_distribution<double> gap(0.25, 0.9);
    std::uniform_real_distribution<float> pitch(110.0f, 880.0f);
    std::uniform_real_distribution<float> loudness(0.3f, 0.8f);

    // Background: about -66 dBFS of white noise.
    for (float& s : signal.samples)
        s = 0.0005f * gauss(rng);

    // Events start more than a second before the end, so a signal of 1.5 s or less gets none.
    for (double at = 0.5; at < seconds - 1.0; at += gap(rng)) {
        const auto start = int64_t(std::llround(at * sampleRate));
        signal.onsets.push_back(start);
        const float amplitude = loudness(rng);
        switch (kind) {
        case OnsetKind::Click: {
            const int64_t length = int64_t(0.003 * sampleRate);
            for (int64_t i = 0; i < length && start + i < frames; ++i)
                signal.samples[start + i] += amplitude * std::exp(-float(i) / (0.0005f * sampleRate)) *
                                             std::clamp(gauss(rng), -2.5f, 2.5f) * 0.5f;
            signal.samples[start] += amplitude;
            break;
        }
        case OnsetKind::Pluck: {
            const float f0 = pitch(rng);
            const int64_t length = int64_t(1.5 * sampleRate);
            const float attack = 0.002f * sampleRate;
            // A tone lasts 1.5 s but the next event comes within 0.9 s, so tails overlap and must
            // be added, not assigned. The bound on frames cuts off the last tail.
            for (int64_t i = 0; i < length && start + i < frames; ++i) {
                const float t = float(i) / sampleRate;
                float tone = 0.0f;
                for (int h = 1; h <= 6; ++h)
                    tone += std::sin(2.0f * float(M_PI) * f0 * float(h) * t) / float(h);
                // The ramp is zero at i = 0 and full after 2 ms, so the recorded onset marks where
                // the rise begins, not its peak.
                const float envelope = std::min(1.0f, float(i) / attack) * std::exp(-t / 0.25f);
                signal.samples[start + i] += 0.4f * amplitude * envelope * tone;
            }
            break;
        }
        case OnsetKind::NoiseBurst: {
            const int64_t length = int64_t(0.3 * sampleRate);
            const float attack = 0.001f * sampleRate;
            for (int64_t i = 0; i < length && start + i < frames; ++i) {
                const float t = float(i) / sampleRate;
                const float envelope = std::min(1.0f, float(i) / attack) * std::exp(-t / 0.08f);
                signal.samples[start + i] += 0.5f * amplitude * envelope * gauss(rng);
            }
            break;
        }
        }
    }
    return signal;
}

void writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate)
{
    std::ofstream out(path, std::ios::binary);
    if (!out)
        throw std::runtime_error("Could not create " + path);
    // Writes the machine's own byte order, which is what WAV expects on a little-endian host.
    const auto put32 = [&](uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
    const auto put16 = [&](uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
    const uint32_t dataBytes = uint32_t(samples.size() * 4);
    out.write("RIFF", 4);
    // The RIFF size leaves out the first 8 bytes of the file: 4 for WAVE, 24 for the format chunk
    // and 8 for the data header make 36, so 1000 samples give 4036.
    put32(36 + dataBytes);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(3); // IEEE float
    put16(1);
    put32(uint32_t(sampleRate));
    put32(uint32_t(sampleRate) * 4);
    put16(4);
    put16(32);
    out.write("data", 4);
    put32(dataBytes);
    out.write(reinterpret_cast<const char*>(samples.data()), std::streamsize(dataBytes));
    if (!out)
        throw std::runtime_error("Could not write " + path);
}

OnsetScore scoreOnsets(const std::vector<double>& truth, const std::vector<double>& detected,
                       double tolerance)
{
    std::vector<std::tuple<double, size_t, size_t>> pairs;
    for (size_t i = 0; i < truth.size(); ++i)
        for (size_t j = 0; j < detected.size(); ++j)
            if (std::abs(detected[j] - truth[i]) <= tolerance)
                pairs.emplace_back(std::abs(detected[j] - truth[i]), i, j);
    // The closest pair claims both its ends first, and equal distances fall back to the indices,
    // which keeps the result repeatable. With truth 1.00 and 1.04 and one detection at 1.03, the
    // detection goes to 1.04 and 1.00 is missed.
    std::sort(pairs.begin(), pairs.end());
    std::vector<bool> truthUsed(truth.size()), detectedUsed(detected.size());
    OnsetScore score;
    double absSum = 0.0;
    double signedSum = 0.0;
    for (const auto& [distance, i, j] : pairs) {
        if (truthUsed[i] || detectedUsed[j])
            continue;
        truthUsed[i] = detectedUsed[j] = true;
        ++score.matched;
        absSum += distance;
        signedSum += detected[j] - truth[i];
    }
    score.missed = int(truth.size()) - score.matched;
    score.spurious = int(detected.size()) - score.matched;
    const double denominator = 2.0 * score.matched + score.missed + score.spurious;
    // One match and one miss score 2 / (2 + 1), about 0.67. Two empty lists make the denominator
    // zero and count as a perfect result.
    score.fMeasure = denominator > 0 ? 2.0 * score.matched / denominator : 1.0;
    if (score.matched > 0) {
        score.meanAbsoluteError = absSum / score.matched;
        score.meanSignedError = signedSum / score.matched;
    }
    return score;
}

} // namespace onsetrix_test
