#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace onsetrix_test {

enum class OnsetKind {
    Click,      // a few milliseconds of decaying noise
    Pluck,      // harmonic tone, 2 ms attack, long decay
    NoiseBurst, // white noise, 1 ms attack, 80 ms decay
};

const char* toString(OnsetKind kind);

// Mono test audio with sample-exact onsets over quiet background noise.
struct TestSignal {
    float sampleRate = 44100.0f;
    std::vector<float> samples;
    std::vector<int64_t> onsets; // frames where each event starts
};

// Events of one kind from 0.5 s on, separated by random gaps of 0.25 s to 0.9 s.
TestSignal makeOnsetSignal(OnsetKind kind, double seconds, unsigned seed,
                           float sampleRate = 44100.0f);

// 32-bit float mono WAV file.
void writeWav(const std::string& path, const std::vector<float>& samples, int sampleRate);

struct OnsetScore {
    int matched = 0;
    int missed = 0;
    int spurious = 0;
    double fMeasure = 0.0;
    double meanAbsoluteError = 0.0; // seconds, over the matched pairs
    double meanSignedError = 0.0;   // detected minus true, seconds
};

// One-to-one matching, nearest pairs first, of detections within `tolerance` seconds of a
// true onset.
OnsetScore scoreOnsets(const std::vector<double>& truth, const std::vector<double>& detected,
                       double tolerance = 0.05);

} // namespace onsetrix_test
