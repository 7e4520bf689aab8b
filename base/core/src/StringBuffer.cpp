/*
 * Pairs a malloc'd, zero-terminated character block with the object that frees it; the size handed
 * to the constructor counts the terminator.
 */
#include "base/core/StringBuffer.h"

#include <cstdint>
#include <cstdlib>
#include <new>

namespace base::core {

StringBuffer::~StringBuffer()
{
    std::free(mData);
}

StringBuffer* StringBuffer::create(unsigned int length)
{
    if (length >= SIZE_MAX / sizeof(Char) - 1) {
        throw std::bad_alloc();
    }
    std::size_t size = static_cast<std::size_t>(length) + 1;
    auto* data = static_cast<Char*>(std::malloc(size * sizeof(Char)));
    if (data == nullptr) {
        throw std::bad_alloc();
    }
    data[length] = 0;
    try {
        return new StringBuffer(data, static_cast<unsigned int>(size));
    } catch (...) {
        // Until the constructor succeeds, nothing else owns the block.
        std::free(data);
        throw;
    }
}

} // namespace base::core
