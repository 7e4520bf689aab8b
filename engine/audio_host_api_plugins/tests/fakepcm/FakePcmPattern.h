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

// What encoding a sample takes, looked up once per format so that encoding is a few
// instructions (the test PCM encodes every captured sample at the stream's rate).
struct SampleLayout {
    explicit SampleLayout(snd_pcm_format_t format)
        : width(snd_pcm_format_physical_width(format) / 8),
          significant(snd_pcm_format_width(format)),
          little(snd_pcm_format_little_endian(format) == 1),
          isFloat(format == SND_PCM_FORMAT_FLOAT_LE || format == SND_PCM_FORMAT_FLOAT_BE),
          isUnsigned(snd_pcm_format_unsigned(format) == 1),
          leftShift(significant >= 24 ? significant - 24 : 0),
          rightShift(significant >= 24 ? 0 : 24 - significant),
          flip(isUnsigned && significant > 0 ? 1u << (significant - 1) : 0u),
          plainCopy(little && width <= 4 && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__)
    {
    }

    void encode(int32_t value24, uint8_t* out) const
    {
        uint32_t bits = 0;
        if (isFloat) {
            float sample = static_cast<float>(value24) / 8388608.0f;
            std::memcpy(&bits, &sample, 4);
        } else {
            bits = (static_cast<uint32_t>(value24 >> rightShift) << leftShift) ^ flip;
        }
        if (plainCopy) {
            switch (width) {   // constant sizes: each a single store
            case 4: std::memcpy(out, &bits, 4); return;
            case 3: std::memcpy(out, &bits, 3); return;
            case 2: std::memcpy(out, &bits, 2); return;
            default: std::memcpy(out, &bits, 1); return;
            }
        }
        for (int i = 0; i < width; ++i) {
            int shift = little ? 8 * i : 8 * (width - 1 - i);
            out[i] = static_cast<uint8_t>(shift < 32 ? bits >> shift : 0u);
        }
    }

    int width;
    int significant;
    bool little;
    bool isFloat;
    bool isUnsigned;
    int leftShift;     // from the pattern's 24 bits to the format's significant bits
    int rightShift;
    uint32_t flip;     // sign bit of an unsigned format
    bool plainCopy;    // the low `width` bytes of the value, as this machine stores them
};

inline void encodeSample(snd_pcm_format_t format, int32_t value24, uint8_t* out)
{
    SampleLayout(format).encode(value24, out);
}

} // namespace fakepcm
