/*
 * Writes into a caller's fixed memory region, which must outlive the stream, and throws once the
 * capacity is used up.
 */
#include "base/core/MemoryOutputStream.h"

#include <cstring>

#include "base/core/IOException.h"

namespace base::core {

MemoryOutputStream::MemoryOutputStream(void* start, uint32_t capacity, TextEncoding const* encoding)
    : OutputStream(encoding, EndianMode::BigEndian), mStart(static_cast<uint8_t*>(start)), mCapacity(capacity)
{
}

void MemoryOutputStream::writeByte(uint8_t value)
{
    if (mPosition == mCapacity)
        throw IOException("End of valid memory area reached");
    mStart[mPosition++] = value;
}

void MemoryOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    // Checked before copying, so a write that does not fit changes nothing. Comparing with the
    // remaining space avoids overflow in mPosition + count.
    if (count > mCapacity - mPosition)
        throw IOException("End of valid memory area reached");
    if (count > 0)
        std::memcpy(mStart + mPosition, data, count);
    mPosition += count;
}

} // namespace base::core
