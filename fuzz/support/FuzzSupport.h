#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "base/core/MemoryInputStream.h"

namespace fuzzsupport {

// The readers log what they refuse on standard output; at thousands of inputs a second
// that would be most of the work. libFuzzer reports on standard error.
inline void silenceStandardOutput()
{
    int const devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (devNull >= 0) {
        dup2(devNull, 1);
        close(devNull);
    }
}

// Big endian, as the engine connection writes it.
inline base::core::MemoryInputStream input(uint8_t const* data, size_t size,
                                           base::core::EndianMode mode = base::core::EndianMode::BigEndian)
{
    return base::core::MemoryInputStream(data, static_cast<uint32_t>(size), nullptr, mode);
}

} // namespace fuzzsupport
