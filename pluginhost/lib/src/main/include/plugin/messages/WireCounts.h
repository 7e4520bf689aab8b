#pragma once

#include <cstdint>
#include <vector>

namespace base::core {
class InputStream;
}

// Element counts read off the engine connection. No writer makes a negative count,
// so one is refused with base::core::IOException. Callers grow their lists with the
// elements they actually read and never reserve room by a count from the stream: a
// stream that ends early then gives base::core::EOSException, not an allocation of
// whatever size the count names.
int32_t readWireCount(base::core::InputStream& in);
// The same for the forms that carry their count as int16.
int16_t readWireCount16(base::core::InputStream& in);

// An int32 count, refused when negative, then that many elements from `read`.
template <class T, class Read>
void readWireList(base::core::InputStream& in, std::vector<T>& list, Read read)
{
    int32_t const count = readWireCount(in);
    list.clear();
    for (int32_t i = 0; i < count; ++i) {
        list.push_back(read());
    }
}
