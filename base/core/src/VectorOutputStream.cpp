#include "base/core/VectorOutputStream.h"

#include <algorithm>

namespace base::core {

VectorOutputStream::VectorOutputStream(std::vector<uint8_t>* target, TextEncoding const* encoding,
                                       EndianMode endianMode)
    : OutputStream(encoding, endianMode), mTarget(target)
{
}

void VectorOutputStream::writeByte(uint8_t value)
{
    mTarget->push_back(value);
}

void VectorOutputStream::writeBytes(uint8_t const* data, uint32_t count)
{
    if (count == 0)
        return;
    // Grows geometrically: reserving exactly the new size on every write would copy
    // the whole vector for each small write.
    size_t const newSize = mTarget->size() + count;
    if (mTarget->capacity() < newSize)
        mTarget->reserve(std::max(newSize, 2 * mTarget->capacity()));
    mTarget->insert(mTarget->end(), data, data + count);
}

} // namespace base::core
