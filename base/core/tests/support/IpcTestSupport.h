#pragma once

#include <unistd.h>

#include <cstddef>

namespace base::core::testing {

// Reads exactly count bytes from a descriptor; false at end of file or on an error.
inline bool readFully(int fd, void* data, size_t count)
{
    auto* bytes = static_cast<unsigned char*>(data);
    while (count > 0) {
        ssize_t got = read(fd, bytes, count);
        if (got <= 0) {
            return false;
        }
        bytes += got;
        count -= static_cast<size_t>(got);
    }
    return true;
}

} // namespace base::core::testing
