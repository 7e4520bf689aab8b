/*
 * Reads arrays stored as a 32-bit element count followed by the elements. The four public methods
 * share one template and differ in the scalar read they pass to it.
 */
#include "base/core/InputStream.h"

#include <algorithm>
#include <vector>

#include "base/core/IOException.h"
#include "base/core/StringBuilder.h"
#include "base/core/TextEncoding.h"

namespace base::core {

namespace {

// Room reserved up front; the rest grows with the elements actually read.
constexpr uint32_t INITIAL_ARRAY_RESERVE = 16 * 1024;

template <class T, class Read>
void readArray(InputStream& stream, std::vector<T>& values, Read read)
{
    // Old contents go first, so after a failed read the vector holds just the elements read so
    // far.
    values.clear();
    uint32_t const count = static_cast<uint32_t>(stream.readInt32());
    // 2^31 bytes of elements is more than a 32-bit process can hold.
    uint32_t const limit = sizeof(T) == 4 ? (1u << 29) : (1u << 28);
    // The count is compared as unsigned, so a stored -1 becomes 4294967295 and is rejected here
    // too.
    if (count >= limit)
        throw IOException(String(StringBuilder() + "Array element count is out of range: " + static_cast<int>(count)));
    // A false count of 100 million reserves 16384 elements, not all of them.
    values.reserve(std::min(count, INITIAL_ARRAY_RESERVE));
    for (uint32_t i = 0; i < count; ++i)
        values.push_back(read());
}

} // namespace

void InputStream::readInt32Array(std::vector<int32_t>& values)
{
    readArray(*this, values, [this] { return readInt32(); });
}

void InputStream::readInt64Array(std::vector<int64_t>& values)
{
    readArray(*this, values, [this] { return readInt64(); });
}

void InputStream::readFloatArray(std::vector<float>& values)
{
    readArray(*this, values, [this] { return readFloat(); });
}

void InputStream::readDoubleArray(std::vector<double>& values)
{
    readArray(*this, values, [this] { return readDouble(); });
}

} // namespace base::core
