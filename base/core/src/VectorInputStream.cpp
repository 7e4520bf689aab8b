/*
 * Reads from a vector it merely points to, which must outlive the stream. The size is taken afresh
 * on each call, and a read near the end returns fewer bytes, or 0.
 */
#include "base/core/VectorInputStream.h"

#include <algorithm>
#include <cstring>

namespace base::core {

VectorInputStream::VectorInputStream(std::vector<uint8_t> const* source, TextEncoding const* encoding,
                                     EndianMode endianMode)
    : AbstractInputStream(encoding, endianMode), mSource(source)
{
}

uint32_t VectorInputStream::readBytes(uint8_t* buffer, uint32_t count)
{
    uint32_t const size = static_cast<uint32_t>(mSource->size());
    uint32_t const n = mPosition < size ? std::min(size - mPosition, count) : 0;
    if (n > 0)
        std::memcpy(buffer, mSource->data() + mPosition, n);
    mPosition += n;
    return n;
}

} // namespace base::core
