// The engine's sample-format converters. Integer samples map full scale to [-1, 1);
// conversions to integers round to nearest and clip.
#include "engine/Converters.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace engine {
namespace {

// Encodes and decodes one integer layout, picked at compile time by width, signedness and byte
// order. read() and write() handle a single sample, while toIo() and fromIo() walk one channel of
// a block and call them per frame.
template <int Bytes, bool Signed, bool LittleEndian>
struct IntegerFormat {
    static constexpr int kBits = Bytes * 8;
    // Half the number of codes: 32768 for 2 bytes, 8388608 for 3. The shift is done in 64 bits
    // because 1 << 31 does not fit a 32-bit signed integer.
    static constexpr double kScale = static_cast<double>(std::int64_t(1) << (kBits - 1));

    static std::int32_t read(std::uint8_t const* bytes)
    {
        std::uint32_t raw = 0;
        for (int i = 0; i < Bytes; ++i) {
            // Collects bytes from least to most significant, so for big-endian 3-byte data i = 0
            // reads bytes[2]. The cast comes before the shift because a byte promoted to int could
            // be shifted into the sign bit.
            raw |= static_cast<std::uint32_t>(bytes[LittleEndian ? i : Bytes - 1 - i]) << (8 * i);
        }
        if (!Signed) {
            // Unsigned formats put silence at mid-scale. Flipping the top bit turns them into
            // two's complement: for 16 bits 0x8000 becomes 0, and 0 becomes 0x8000, which reads as
            // -32768 below.
            raw ^= std::uint32_t(1) << (kBits - 1);
        }
        std::int64_t value = raw;
        // Extends the sign from the sample's own top bit: 16-bit 0xFFFF is 65535, minus 65536
        // gives -1. The arithmetic is 64-bit so that 1 << 32 is valid for 4-byte samples.
        if (value & (std::int64_t(1) << (kBits - 1))) {
            value -= std::int64_t(1) << kBits;
        }
        return static_cast<std::int32_t>(value);
    }

    static void write(std::uint8_t* bytes, float sample)
    {
        double scaled = std::nearbyint(static_cast<double>(sample) * kScale);
        double const low = -kScale;
        double const high = kScale - 1.0;
        // Clipping has to precede the integer cast. At 16 bits 1.0 scales to 32768 and is held at
        // 32767; unclipped, its low two bytes would read back as -32768. -1.0 fits exactly.
        scaled = scaled < low ? low : (scaled > high ? high : scaled);
        // Goes through a signed integer because converting a negative double straight to unsigned
        // is undefined. Bits above kBits may be set for negative values, but the loop below stores
        // just the low bytes.
        auto raw = static_cast<std::uint32_t>(static_cast<std::int64_t>(scaled));
        if (!Signed) {
            raw ^= std::uint32_t(1) << (kBits - 1);
        }
        for (int i = 0; i < Bytes; ++i) {
            bytes[LittleEndian ? i : Bytes - 1 - i] = static_cast<std::uint8_t>(raw >> (8 * i));
        }
    }

    static void toIo(float* engineSamples, int channel, int engineStride, void const* deviceSamples, int deviceStep,
                     int deviceOffset, int frameCount)
    {
        auto const* device = static_cast<std::uint8_t const*>(deviceSamples);
        for (int frame = 0; frame < frameCount; ++frame) {
            // Step and offset count samples, not bytes: frame 3 with step 2 and offset 1 is sample
            // 7, which starts at byte 14 in a 16-bit format.
            std::int64_t sample = deviceOffset + static_cast<std::int64_t>(frame) * deviceStep;
            // Divides in double and narrows once. A float has 24 significant bits, so the largest
            // 32-bit sample, 2147483647, arrives as 1.0f; write() clips that back to 2147483647.
            engineSamples[static_cast<std::int64_t>(frame) * engineStride + channel] =
                static_cast<float>(read(device + sample * Bytes) / kScale);
        }
    }

    static void fromIo(float const* engineSamples, int channel, int engineStride, void* deviceSamples, int deviceStep,
                       int deviceOffset, int frameCount)
    {
        auto* device = static_cast<std::uint8_t*>(deviceSamples);
        for (int frame = 0; frame < frameCount; ++frame) {
            std::int64_t sample = deviceOffset + static_cast<std::int64_t>(frame) * deviceStep;
            write(device + sample * Bytes, engineSamples[static_cast<std::int64_t>(frame) * engineStride + channel]);
        }
    }
};

} // namespace

// Defines both directions for one format as ordinary functions with external linkage; Int24BE
// yields convertInt24BEToIo and convertIoToInt24BE. The arguments after the name must match it,
// since nothing checks them against each other.
#define ENGINE_DEFINE_CONVERTERS(Name, Bytes, Signed, Little)                                                  \
    void convert##Name##ToIo(float* engineSamples, int channel, int engineStride, void const* deviceSamples,   \
                             int deviceStep, int deviceOffset, int frameCount)                                 \
    {                                                                                                          \
        IntegerFormat<Bytes, Signed, Little>::toIo(engineSamples, channel, engineStride, deviceSamples,        \
                                                   deviceStep, deviceOffset, frameCount);                      \
    }                                                                                                          \
    void convertIoTo##Name(float const* engineSamples, int channel, int engineStride, void* deviceSamples,     \
                           int deviceStep, int deviceOffset, int frameCount)                                   \
    {                                                                                                          \
        IntegerFormat<Bytes, Signed, Little>::fromIo(engineSamples, channel, engineStride, deviceSamples,      \
                                                     deviceStep, deviceOffset, frameCount);                    \
    }

ENGINE_DEFINE_CONVERTERS(Int16LE, 2, true, true)
ENGINE_DEFINE_CONVERTERS(Int16BE, 2, true, false)
ENGINE_DEFINE_CONVERTERS(UInt16LE, 2, false, true)
ENGINE_DEFINE_CONVERTERS(UInt16BE, 2, false, false)
ENGINE_DEFINE_CONVERTERS(Int24LE, 3, true, true)
ENGINE_DEFINE_CONVERTERS(Int24BE, 3, true, false)
ENGINE_DEFINE_CONVERTERS(UInt24LE, 3, false, true)
ENGINE_DEFINE_CONVERTERS(UInt24BE, 3, false, false)
ENGINE_DEFINE_CONVERTERS(Int32LE, 4, true, true)
ENGINE_DEFINE_CONVERTERS(Int32BE, 4, true, false)
ENGINE_DEFINE_CONVERTERS(UInt32LE, 4, false, true)
ENGINE_DEFINE_CONVERTERS(UInt32BE, 4, false, false)

void convertFloat32LEToIo(float* engineSamples, int channel, int engineStride, void const* deviceSamples,
                          int deviceStep, int deviceOffset, int frameCount)
{
    auto const* device = static_cast<std::uint8_t const*>(deviceSamples);
    for (int frame = 0; frame < frameCount; ++frame) {
        std::int64_t sample = deviceOffset + static_cast<std::int64_t>(frame) * deviceStep;
        // Copies the bit pattern without scaling, which yields the right value on a little-endian
        // host. memcpy also copes with device data that is not aligned for float.
        std::memcpy(&engineSamples[static_cast<std::int64_t>(frame) * engineStride + channel], device + sample * 4, 4);
    }
}

void convertIoToFloat32LE(float const* engineSamples, int channel, int engineStride, void* deviceSamples,
                          int deviceStep, int deviceOffset, int frameCount)
{
    auto* device = static_cast<std::uint8_t*>(deviceSamples);
    for (int frame = 0; frame < frameCount; ++frame) {
        std::int64_t sample = deviceOffset + static_cast<std::int64_t>(frame) * deviceStep;
        // No clipping here, unlike the integer formats: samples beyond full scale reach the device
        // buffer unchanged.
        std::memcpy(device + sample * 4, &engineSamples[static_cast<std::int64_t>(frame) * engineStride + channel], 4);
    }
}

// Writes every stride-th float and leaves those between untouched, so one channel of an
// interleaved buffer can be filled: stride 2 and count 3 set elements 0, 2 and 4.
void fillFloatBuffer(float* buffer, int stride, float value, int count)
{
    for (int i = 0; i < count; ++i) {
        buffer[static_cast<std::int64_t>(i) * stride] = value;
    }
}

} // namespace engine
