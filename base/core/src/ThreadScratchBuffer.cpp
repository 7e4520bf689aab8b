/*
 * Gives the calling thread its own reusable buffer; a later, larger request may invalidate earlier
 * pointers.
 */
#include "base/core/ThreadScratchBuffer.h"

#include <vector>

namespace base::core {

std::uint8_t* getThreadScratchBuffer(std::uint32_t size)
{
    thread_local std::vector<std::uint8_t> buffer;
    if (buffer.size() < size)
        buffer.resize(size, 0);
    return buffer.data();
}

} // namespace base::core
