#pragma once

// The samples the test PCM captures, shared by the PCM and the tests that check them.

#include <alsa/asoundlib.h>

#include <cstdint>
#include <cstring>

namespace fakepcm {

// The capture pattern: a 24-bit signed value per (frame, channel), stored so that every
// format the device converts through float keeps it exactly.
inline int32_t patternValue(uint64_t frame, unsigned channel)
{
    uint32_t mixed = static_cast<uint32_t>((frame * 2654435761u) ^ (channel * 40503u + 17u));
    int32_t value = static_cast<int32_t>(mixed & 0xFFFFFFu);
    if (value & 0x800000) {
        value -= 0x1000000;
    }
    return value;
}

// What encoding a sample takes, looked up once per format.
struct SampleLayout {
    explicit SampleLayout(snd_pcm_format_t format)
        : width(snd_pcm_format_physical_width(format) / 8),
          significant(snd_pcm_format_width(format)),
          little(snd_pcm_format_little_endian(format) == 1),
          isFloat(format == SND_PCM_FORMAT_FLOAT_LE || format == SND_PCM_FORMAT_FLOAT_BE),
          isUnsigned(snd_pcm_format_unsigned(format) == 1)
    {
    }

    void encode(int32_t value24, uint8_t* out) const
    {
        uint32_t bits = 0;
        if (isFloat) {
            float sample = static_cast<float>(value24) / 8388608.0f;
            std::memcpy(&bits, &sample, 4);
        } else {
            int32_t scaled = significant >= 24 ? value24 * (1 << (significant - 24)) : (value24 >> (24 - significant));
            bits = static_cast<uint32_t>(scaled);
            if (isUnsigned) {
                bits ^= 1u << (significant - 1);
            }
        }
        for (int i = 0; i < width; ++i) {
            int shift = little ? 8 * i : 8 * (width - 1 - i);
            out[i] = static_cast<uint8_t>(bits >> shift);
        }
    }

    int width;
    int significant;
    bool little;
    bool isFloat;
    bool isUnsigned;
};

inline void encodeSample(snd_pcm_format_t format, int32_t value24, uint8_t* out)
{
    SampleLayout(format).encode(value24, out);
}

} // namespace fakepcm
