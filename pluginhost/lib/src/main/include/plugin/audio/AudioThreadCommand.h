#pragma once

#include <cstdint>

// The bytes of one command on a remote audio thread's worker pipe, little endian: the
// command byte, the audio thread's block index and the instance id (int32 each), and for
// process the frame count (int32) and two flags (one byte each, 0 or 1). Both ends encode
// and decode the whole command in one piece: it is sent once per block and per instance,
// so field-by-field stream calls would be a measurable share of the round trip.
namespace AudioThreadCommand {

// After the command byte: block index and instance id; process adds the rest.
constexpr uint32_t HEADER_BYTES = 8;
constexpr uint32_t PROCESS_BYTES = 14;
constexpr uint32_t MAX_BYTES = 1 + PROCESS_BYTES;

inline void putInt32(uint8_t* at, int32_t value)
{
    uint32_t const bits = static_cast<uint32_t>(value);
    at[0] = static_cast<uint8_t>(bits);
    at[1] = static_cast<uint8_t>(bits >> 8);
    at[2] = static_cast<uint8_t>(bits >> 16);
    at[3] = static_cast<uint8_t>(bits >> 24);
}

inline int32_t getInt32(uint8_t const* at)
{
    return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                                static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

// Writes the command into `bytes` (MAX_BYTES) and returns its length.
inline uint32_t encode(uint8_t* bytes, uint8_t command, bool withFrames, int32_t blockIndex, int32_t instanceId,
                       int32_t frames, bool flag1, bool flag2)
{
    bytes[0] = command;
    putInt32(bytes + 1, blockIndex);
    putInt32(bytes + 5, instanceId);
    if (!withFrames) {
        return 1 + HEADER_BYTES;
    }
    putInt32(bytes + 9, frames);
    bytes[13] = flag1 ? 1 : 0;
    bytes[14] = flag2 ? 1 : 0;
    return MAX_BYTES;
}

} // namespace AudioThreadCommand
