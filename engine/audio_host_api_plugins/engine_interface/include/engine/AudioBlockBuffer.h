#pragma once

#include <cstdint>

namespace engine {

// The block the engine hands to a device's transfers: a 32-byte header, then the block's
// float samples frame after frame, the channel of request index i in column i.
struct AudioBlockBuffer {
    std::int32_t stride;         // floats from one frame to the next, as the transfer uses it
    std::int32_t channelCount;   // the stride the engine laid the samples out with
    std::int32_t reserved[6];

    float* getSamples() { return reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(this) + 32); }
};

static_assert(sizeof(AudioBlockBuffer) == 32);

} // namespace engine
