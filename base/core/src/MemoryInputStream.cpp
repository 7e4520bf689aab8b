/*
 * Reads from a memory region through a pointer without copying it, so the region must outlive the
 * stream. Every move keeps mPosition at or below mLength, so their difference cannot wrap.
 */
#include "base/core/MemoryInputStream.h"

#include <algorithm>
#include <cstring>

#include "base/core/IOException.h"

namespace base::core {

MemoryInputStream::MemoryInputStream(void const* start, uint32_t length, TextEncoding const* encoding,
                                     EndianMode endianMode)
    : AbstractInputStream(encoding, endianMode), mStart(static_cast<uint8_t const*>(start)), mLength(length)
{
}

uint32_t MemoryInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    // With 4 bytes left, a request for 10 returns 4, and the next returns 0.
    uint32_t const n = std::min(mLength - mPosition, count);
    if (n > 0)
        std::memcpy(buffer, mStart + mPosition, n);
    mPosition += n;
    return n;
}

void MemoryInputStream::skipBytes(uint32_t count)
{
    if (count > mLength - mPosition)
        throw IOException("Cannot skip beyond end of memory region");
    mPosition += count;
}

void MemoryInputStream::seek(uint32_t position)
{
    // Seeking exactly to the end is allowed.
    if (position > mLength)
        throw IOException("Cannot seek beyond end of memory region");
    mPosition = position;
}

} // namespace base::core
