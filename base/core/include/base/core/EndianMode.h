#pragma once

#include <cstdint>

namespace base::core {

// Byte order of the typed values of a stream. Stored as one byte in streams and
// encodings. Input streams read every value other than BigEndian as little
// endian; output streams stop the process on a value other than the two below.
enum class EndianMode : uint8_t {
    BigEndian = 0,
    LittleEndian = 1,
};

// The host's own order: little endian on every target of the system.
inline constexpr EndianMode NATIVE_ENDIAN_MODE = EndianMode::LittleEndian;

} // namespace base::core
